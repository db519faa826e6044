// Every kernel of the registry against its CPU reference, on every device the
// machine has: each reference check of each entry is one test, run on each
// opened device in turn (Vulkan with validation on, a CUDA device where there
// is one). The program says which back ends ran and which were absent. A
// Vulkan device is required (the label says so); a CUDA device is used where
// there is one and not asked for where there is none, since the CUDA text is
// the compile check's (registry_cuda_test.cpp).
#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "lumivex-core/kernels/registry.hpp"
#include "lumivex/gpu/vulkan_debug.hpp"
#include "support/device.hpp"

namespace lumivex::test::kernels {
namespace {

struct Named {
  std::string name;  // the kernel's file and the check: "nlm_finish_ClearedAccumulatorsGive..."
  ReferenceCheck check;
};

void PrintTo(const Named& n, std::ostream* out) { *out << n.name; }

std::vector<Named> every_check() {
  std::vector<Named> out;
  for (const KernelEntry& e : kernel_registry()) {
    const size_t slash = e.header.rfind('/');
    const std::string kernel = e.header.substr(slash + 1, e.header.size() - slash - 5);
    for (const ReferenceCheck& c : e.references) out.push_back({kernel + "_" + c.name, c});
  }
  return out;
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
    GetParam().check.run(*device.client);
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
