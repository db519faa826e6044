// Every kernel of the registry against its CPU reference, on every device the
// machine has: each reference check of each entry is one test, run on each
// opened device in turn (Vulkan with validation on, a CUDA device where there
// is one). The program says which back ends ran and which were absent. A
// Vulkan device is required (the label says so); a CUDA device is used where
// there is one and not asked for where there is none, since the CUDA text is
// the compile check's (registry_cuda_test.cpp). A check of a kernel built in
// forms runs in every form the device builds, and every form must keep what
// the first kept, bit for bit (form_comparison.hpp); the form the device is
// given must be among them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "lumivex-core/kernels/form_comparison.hpp"
#include "lumivex-core/kernels/registry.hpp"
#include "lumivex/gpu/vulkan_debug.hpp"
#include "support/device.hpp"

namespace lumivex::test::kernels {
namespace {

struct Named {
  std::string name;  // the kernel's file and the check: "nlm_finish_ClearedAccumulatorsGive..."
  ReferenceCheck check;
  // The entry's forms and their records, for a check run in every form.
  std::vector<core::kernels::DeviceForm> forms;
  std::vector<KernelRecord> records;
  core::kernels::DeviceForm core::kernels::KernelForms::*chosen_by = nullptr;
};

void PrintTo(const Named& n, std::ostream* out) { *out << n.name; }

std::vector<Named> every_check() {
  std::vector<Named> out;
  for (const KernelEntry& e : kernel_registry()) {
    const size_t slash = e.header.rfind('/');
    const std::string kernel = e.header.substr(slash + 1, e.header.size() - slash - 5);
    for (const ReferenceCheck& c : e.references) {
      Named n{.name = kernel + "_" + c.name,
              .check = c,
              .forms = {core::kernels::DeviceForm::Direct},
              .records = {},
              .chosen_by = nullptr};
      if (c.in_every_form) {
        n.forms = e.forms;
        n.records = e.records;
        n.chosen_by = e.chosen_by;
      }
      out.push_back(std::move(n));
    }
  }
  return out;
}

// Whether the client's device builds the kernel in `form`: the limits its
// described records in that form ask of a device (eight-lane groups, shared
// memory) hold.
bool builds(const gpu::GpuClient& client, const Named& n, core::kernels::DeviceForm form) {
  for (const KernelRecord& r : n.records) {
    if (r.form.value_or(core::kernels::DeviceForm::Direct) != form || !r.spec) continue;
    if (!client.fits(*r.spec)) return false;
  }
  return true;
}

// Runs a check of a kernel without forms once; a check in every form in
// every form the device builds, comparing what each kept (compare_forms).
void run_in_every_form(gpu::GpuClient& client, const Named& n) {
  if (!n.check.in_every_form) {
    FormRun run(core::kernels::DeviceForm::Direct);
    n.check.run(client, run);
    return;
  }
  std::vector<core::kernels::DeviceForm> forms;
  for (const core::kernels::DeviceForm form : n.forms) {
    if (builds(client, n, form)) {
      forms.push_back(form);
    } else {
      std::printf("%s: the device does not build the %s form\n", n.name.c_str(),
                  std::string(core::kernels::to_text(form)).c_str());
    }
  }
  if (n.chosen_by != nullptr) {
    const core::kernels::DeviceForm chosen =
        core::kernels::kernel_forms_for(client.props()).*n.chosen_by;
    EXPECT_NE(std::find(forms.begin(), forms.end(), chosen), forms.end())
        << "the " << core::kernels::to_text(chosen)
        << " form the device is given is not among the forms checked";
  }
  compare_forms(forms, [&](FormRun& run) { n.check.run(client, run); });
}

// Says once, before the tests, what they run on.
class DeviceReport : public ::testing::Environment {
 public:
  void SetUp() override {
    const MachineDevices& machine = machine_devices();
    std::string ran, absent;
    for (const MachineDevice& d : machine.opened) ran += "\n  ran on " + d.label;
    for (const std::string& a : machine.absent) absent += "\n  absent: " + a;
    std::printf("kernel references:%s%s\n", ran.c_str(), absent.c_str());
    ::testing::Test::RecordProperty("devices", ran + absent);
  }
};
const auto* const kReport = ::testing::AddGlobalTestEnvironment(new DeviceReport);

class KernelReference : public ::testing::TestWithParam<Named> {};

TEST_P(KernelReference, MatchesItsCpuReference) {
  const MachineDevices& machine = machine_devices();
  if (!machine.has(gpu::Backend::Vulkan)) {
    LMX_MISSING(machine.absent_reason(gpu::Backend::Vulkan));
  }
  for (const MachineDevice& device : machine.opened) {
    SCOPED_TRACE(device.label);
    const uint64_t messages_before = validation_messages();
    run_in_every_form(*device.client, GetParam());
    auto done = device.client->wait_all();
    EXPECT_TRUE(done.has_value()) << done.error().chain();
    if (validation_messages() != messages_before) {
      std::string texts;
      for (const std::string& m : gpu::vulkan_debug::validation_messages()) texts += "\n" + m;
      ADD_FAILURE() << "Vulkan validation reported messages:" << texts;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Registry, KernelReference, ::testing::ValuesIn(every_check()),
                         [](const ::testing::TestParamInfo<Named>& info) {
                           return info.param.name;
                         });

}  // namespace
}  // namespace lumivex::test::kernels
