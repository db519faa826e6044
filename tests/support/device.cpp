#include "support/device.hpp"

#include <cstdlib>
#include <memory>
#include <optional>

#include "lumivex/gpu/vulkan_debug.hpp"

namespace lumivex::test {

namespace {

struct Opened {
  std::optional<gpu::GpuClient> client;
  std::string reason;
};

Opened& opened() {
  static Opened o = [] {
    Opened r;
    setenv("LUMIVEX_VK_VALIDATION", "1", 1);
    auto c = gpu::GpuClient::open(gpu::Backend::Vulkan, gpu::DeviceSelector{});
    if (c) {
      r.client.emplace(std::move(*c));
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

uint64_t validation_messages() { return gpu::vulkan_debug::validation_message_count(); }

void expect_same_floats(const std::vector<float>& got, const std::vector<float>& want,
                        const std::string& what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  size_t reported = 0;
  for (size_t i = 0; i < got.size(); ++i) {
    uint32_t a = 0, b = 0;
    std::memcpy(&a, &got[i], 4);
    std::memcpy(&b, &want[i], 4);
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
    if (!(std::abs(got[i] - want[i]) <= tol) && reported++ < 8) {
      ADD_FAILURE() << what << ": float " << i << " is " << got[i] << ", want " << want[i]
                    << " within " << tol;
    }
  }
}

void VulkanTest::SetUp() {
  std::string reason;
  client_ = vulkan_client(&reason);
  if (client_ == nullptr) LMX_MISSING(reason);
  ASSERT_EQ(client_->backend(), gpu::Backend::Vulkan);
  messages_before_ = validation_messages();
}

void VulkanTest::TearDown() {
  if (client_ == nullptr) return;
  auto done = client_->wait_all();
  EXPECT_TRUE(done.has_value()) << done.error().chain();
  if (validation_messages() != messages_before_) {
    std::string texts;
    for (const std::string& m : gpu::vulkan_debug::validation_messages()) texts += "\n" + m;
    ADD_FAILURE() << validation_heading_ << texts;
  }
}

}  // namespace lumivex::test
