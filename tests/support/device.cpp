/*
 * Opens GPU devices once per process and hands them to tests, either as one shared Vulkan client
 * or as a list of the Vulkan and CUDA devices that opened. Both live in function-local statics,
 * filled on first use after validation is asked for and emptied by callbacks registered for the
 * program's end. VulkanTest borrows the shared client and compares the message count from before a
 * test with the one after it. The float comparisons need no device.
 */
#include "support/device.hpp"

#include <cstdlib>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lumivex/gpu/vulkan_debug.hpp"
#include "support/program_end.hpp"

namespace lumivex::test {

namespace {

struct Opened {
  std::optional<gpu::GpuClient> client;
  std::string reason;
};

// Closed after the last test (support/program_end.hpp), so that the device's
// destruction, and the validation layer's count of the objects still alive
// on it, comes while a failure can still fail the program.
Opened& opened() {
  static Opened o = [] {
    Opened r;
    setenv("LUMIVEX_VK_VALIDATION", "1", 1);
    auto c = gpu::GpuClient::open(gpu::Backend::Vulkan, gpu::DeviceSelector{});
    if (c) {
      r.client.emplace(std::move(*c));
      // The callback goes back through opened(), so it must not run until this initialiser has
      // returned. The reason it leaves behind is what a later vulkan_client call reports along
      // with nullptr.
      release_at_program_end([] {
        opened().client.reset();
        opened().reason = "the shared Vulkan client was closed at the program's end";
      });
    } else {
      r.reason = "no Vulkan device: " + c.error().chain();
    }
    return r;
  }();
  return o;
}

}  // namespace

gpu::GpuClient* vulkan_client(std::string* reason) {
  Opened& o = opened();
  if (!o.client) {
    if (reason != nullptr) *reason = o.reason;
    return nullptr;
  }
  return &*o.client;
}

namespace {

// The selector that opens device `i` of a back end's enumeration: its kind
// and its place among the devices of that kind.
std::optional<gpu::DeviceSelector> selector_of(const std::vector<gpu::DeviceProps>& devices,
                                               size_t i) {
  const gpu::DeviceProps& d = devices[i];
  if (d.backend == gpu::Backend::Cuda) {
    // A CUDA device is addressed by its place in the whole list, whatever type it reports.
    return gpu::DeviceSelector{.kind = gpu::DeviceSelector::Kind::Discrete, .index = i};
  }
  gpu::DeviceSelector::Kind kind{};
  switch (d.type) {
    case gpu::DeviceType::Discrete:
      kind = gpu::DeviceSelector::Kind::Discrete;
      break;
    case gpu::DeviceType::Integrated:
      kind = gpu::DeviceSelector::Kind::Integrated;
      break;
    case gpu::DeviceType::Virtual:
      kind = gpu::DeviceSelector::Kind::Virtual;
      break;
    case gpu::DeviceType::Cpu:
      kind = gpu::DeviceSelector::Kind::Cpu;
      break;
    case gpu::DeviceType::Other:
      return std::nullopt;
  }
  size_t index = 0;
  // Counts the earlier devices of the same type. In a list of discrete, cpu, discrete, device 2
  // gets kind Discrete and index 1.
  for (size_t j = 0; j < i; ++j) index += devices[j].type == d.type ? 1 : 0;
  return gpu::DeviceSelector{.kind = kind, .index = index};
}

}  // namespace

bool MachineDevices::has(gpu::Backend backend) const {
  // machine_devices starts each label with the back end's name and a space, and this search relies
  // on that form. The space keeps a name from matching a longer one that begins with it.
  const std::string prefix = std::string(gpu::backend_name(backend)) + " ";
  for (const MachineDevice& d : opened) {
    if (d.label.rfind(prefix, 0) == 0) return true;
  }
  return false;
}

std::string MachineDevices::absent_reason(gpu::Backend backend) const {
  const std::string prefix = std::string(gpu::backend_name(backend)) + ": ";
  for (const std::string& a : absent) {
    if (a.rfind(prefix, 0) == 0) return a;
  }
  return prefix + "no device opened";
}

const MachineDevices& machine_devices() {
  struct Machine {
    std::deque<gpu::GpuClient> clients;  // a deque keeps each client where it was put
    MachineDevices devices;
  };
  // Closed after the last test, as opened() is.
  static Machine machine = [] {
    setenv("LUMIVEX_VK_VALIDATION", "1", 1);
    release_at_program_end([] {
      // The list goes first because its entries point into clients.
      machine.devices.opened.clear();
      machine.clients.clear();
    });
    Machine result;
    std::deque<gpu::GpuClient>& clients = result.clients;
    MachineDevices* m = &result.devices;
    for (gpu::Backend backend : {gpu::Backend::Vulkan, gpu::Backend::Cuda}) {
      const std::string name = gpu::backend_name(backend);
      auto listed = gpu::list_devices(backend);
      if (!listed) {
        m->absent.push_back(name + ": " + listed.error().chain());
        continue;
      }
      size_t opened = 0;
      std::string failures;
      for (size_t i = 0; i < listed->size(); ++i) {
        const gpu::DeviceProps& d = (*listed)[i];
        const auto selector = selector_of(*listed, i);
        const std::string label = name + " " + std::to_string(i) + ": " + d.name + " (" +
                                  gpu::device_type_name(d.type) + ")";
        if (!selector) {
          failures += "; " + label + " has no selector";
          continue;
        }
        auto client = gpu::GpuClient::open(backend, *selector);
        if (!client) {
          failures += "; " + label + ": " + client.error().chain();
          continue;
        }
        clients.push_back(std::move(*client));
        // The stored address outlives this initialiser: adding at the end of a deque leaves
        // earlier elements in place, and moving the whole deque hands over its elements without
        // relocating them.
        m->opened.push_back({label, &clients.back()});
        ++opened;
      }
      // Failures of single devices are reported only when none of the back end's devices opened.
      // Each piece begins with "; ", so it chains onto this heading, and an empty device list
      // leaves the heading alone.
      if (opened == 0) m->absent.push_back(name + ": no device opened" + failures);
    }
    return result;
  }();
  return machine.devices;
}

uint64_t validation_messages() { return gpu::vulkan_debug::validation_message_count(); }

void expect_same_floats(const std::vector<float>& got, const std::vector<float>& want,
                        const std::string& what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  size_t reported = 0;
  for (size_t i = 0; i < got.size(); ++i) {
    uint32_t a = 0, b = 0;
    std::memcpy(&a, &got[i], 4);
    std::memcpy(&b, &want[i], 4);
    // The counter rises only on a mismatch, so one call lists at most the first eight differing
    // floats.
    if (a != b && reported++ < 8) {
      ADD_FAILURE() << what << ": float " << i << " is " << got[i] << ", want " << want[i];
    }
  }
}

void expect_near_floats(const std::vector<float>& got, const std::vector<float>& want,
                        float abs_tol, float rel_tol, const std::string& what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  size_t reported = 0;
  for (size_t i = 0; i < got.size(); ++i) {
    const float tol = abs_tol + rel_tol * std::abs(want[i]);
    // The negated <= makes a NaN on either side fail, where a plain > would let it pass. Two equal
    // infinities fail too, since their difference is NaN. With abs_tol 0.01, rel_tol 0.001 and a
    // wanted 10, the tolerance is 0.02.
    if (!(std::abs(got[i] - want[i]) <= tol) && reported++ < 8) {
      ADD_FAILURE() << what << ": float " << i << " is " << got[i] << ", want " << want[i]
                    << " within " << tol;
    }
  }
}

void VulkanTest::SetUp() {
  std::string reason;
  client_ = vulkan_client(&reason);
  // The lines below dereference client_, so this has to leave SetUp.
  if (client_ == nullptr) LMX_MISSING(reason);
  ASSERT_EQ(client_->backend(), gpu::Backend::Vulkan);
  // The client and the count outlast a single test, so this baseline keeps earlier messages from
  // being charged to this one.
  messages_before_ = validation_messages();
}

void VulkanTest::TearDown() {
  // GoogleTest also runs TearDown after a skip in SetUp, when there is no client to wait on.
  if (client_ == nullptr) return;
  // Work still in flight could add messages, so it is waited for before the counts are compared.
  auto done = client_->wait_all();
  EXPECT_TRUE(done.has_value()) << done.error().chain();
  if (validation_messages() != messages_before_) {
    std::string texts;
    for (const std::string& m : gpu::vulkan_debug::validation_messages()) texts += "\n" + m;
    ADD_FAILURE() << validation_heading_ << texts;
  }
}

}  // namespace lumivex::test
