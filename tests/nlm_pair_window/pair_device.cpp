/*
 * Gives the device tests one shared Vulkan client and the helpers that read buffers back and
 * compare floats. SetUp borrows the client and notes the validation message count; TearDown waits
 * for the device and fails the test if that count has changed. The client outlives each fixture,
 * so a test must not leave work that would disturb the next one.
 */
#include "nlm_pair_window/pair_device.hpp"

#include <cmath>
#include <cstdlib>
#include <optional>

#include "lumivex/gpu/vulkan_debug.hpp"

namespace lumivex::test::pair {
namespace {

struct Opened {
  // Empty when opening failed; reason then holds the text that SetUp reports.
  std::optional<gpu::GpuClient> client;
  std::string reason;
};

// One client per process, opened with validation on.
Opened& opened() {
  static Opened o = [] {
    Opened r;
    // Must come before open, so that the setting is in place when the client is created.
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

std::vector<float> read_floats(gpu::GpuClient& client, const gpu::GpuBuffer& buffer) {
  auto bytes = client.read_blocking(buffer.whole());
  EXPECT_TRUE(bytes.has_value()) << bytes.error().chain();
  // The expectation above does not stop the function, so the failed result must not be read.
  if (!bytes) return {};
  std::vector<float> out(bytes->size() / sizeof(float));
  std::memcpy(out.data(), bytes->data(), out.size() * sizeof(float));
  return out;
}

void expect_near(const std::vector<float>& got, const std::vector<float>& want, float abs_tol,
                 float rel_tol, const std::string& what) {
  // A fatal assertion leaves only this helper; the calling test goes on.
  ASSERT_EQ(got.size(), want.size()) << what;
  size_t reported = 0;
  for (size_t i = 0; i < got.size(); ++i) {
    const float tol = abs_tol + rel_tol * std::abs(want[i]);
    // The negated <= also catches NaN, which fails every comparison. Only mismatches advance the
    // counter, so at most 8 are printed.
    if (!(std::abs(got[i] - want[i]) <= tol) && reported++ < 8) {
      ADD_FAILURE() << what << ": float " << i << " is " << got[i] << ", want " << want[i]
                    << " within " << tol;
    }
  }
}

void expect_same(const std::vector<float>& got, const std::vector<float>& want,
                 const std::string& what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  size_t reported = 0;
  for (size_t i = 0; i < got.size(); ++i) {
    // Comparing bytes tells 0.0 from -0.0 and accepts NaNs with equal bits.
    if (std::memcmp(&got[i], &want[i], sizeof(float)) != 0 && reported++ < 8) {
      ADD_FAILURE() << what << ": float " << i << " is " << got[i] << ", want " << want[i];
    }
  }
}

void PairDeviceTest::SetUp() {
  Opened& o = opened();
  if (!o.client) LMX_MISSING(o.reason);
  client_ = &*o.client;
  ASSERT_EQ(client_->backend(), gpu::Backend::Vulkan);
  messages_before_ = gpu::vulkan_debug::validation_message_count();
}

void PairDeviceTest::TearDown() {
  // GoogleTest calls TearDown even when SetUp skipped, and then there is no client.
  if (client_ == nullptr) return;
  // Waiting first lets messages caused by work still in flight enter the count.
  auto done = client_->wait_all();
  EXPECT_TRUE(done.has_value()) << done.error().chain();
  if (gpu::vulkan_debug::validation_message_count() != messages_before_) {
    std::string texts;
    for (const std::string& m : gpu::vulkan_debug::validation_messages()) texts += "\n" + m;
    ADD_FAILURE() << "the Vulkan validation layer reported messages:" << texts;
  }
}

}  // namespace lumivex::test::pair
