// A stream whose buffers outgrow the device's storage-buffer range reaches
// them by device address, with results bit for bit those of the same stream
// with its buffers bound. Each stream runs twice on the CPU adapter over the
// same noisy pan of a photograph: once as the adapter is, where every buffer
// fits a binding, and once with the range it reports forced below the
// stream's frame ring, accumulators (in NL4D's 32-bit and wide layouts) and
// motion pair ring.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "backend/backend.hpp"
#include "lumivex-core/streams/nl4d/nl4d_support.hpp"
#include "lumivex/gpu/vulkan_debug.hpp"
#include "streams/nl4d/denoiser.hpp"
#include "support/nl4d_defaults.hpp"
#include "support/require.hpp"
#include "support/stream_support.hpp"
#include "vulkan/client.hpp"

namespace lumivex::test::streams {
namespace {

using core::model::NlmParams;
using core::settings::Depth;
using core::settings::StreamKind;
namespace motion = core::settings;

constexpr uint32_t kWidth = 128;
constexpr uint32_t kHeight = 96;
// Below every frame ring and accumulator set here (5 frames or more of 48 KiB),
// above the buffers of one frame.
constexpr uint64_t kForcedRange = 64 << 10;

// A client of the CPU adapter as it is, or reporting a storage-buffer range
// of `range` bytes.
std::optional<gpu::GpuClient> cpu_client(uint64_t range) {
  auto plain = open_cpu_client();  // installs the tests' kernel cache, asks for validation
  if (!plain || range == 0) return plain;
  auto impl = gpu::vulkan::open_vulkan_with({gpu::DeviceSelector::Kind::Cpu, 0},
                                            gpu::vulkan::VulkanOptions{.max_storage_range = range});
  if (!impl) return std::nullopt;
  return gpu::client::wrap_client(std::move(*impl));
}

Clip noisy_pan() {
  auto photo = load_kodak("kodim05.ppm");
  if (!photo) return {};
  return add_noise(pan_luma(*photo, kWidth, kHeight, 8, 40, 30, 3, 1), 10.0, 5);
}

class BufferFormsTest : public DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    clip_ = noisy_pan();
    if (clip_.frames.empty()) LMX_MISSING("the photographs of LUMIVEX_TEST_DATA are missing");
  }
  Clip clip_;
};

TEST_F(BufferFormsTest, NlmeansStreamByAddressMatchesItBoundBitForBit) {
  if (clip_.frames.empty()) return;
  // Chained motion (a pair ring), a guide ring and automatic noise: the
  // "slow" preset's road at a smaller search.
  NlmParams params;
  params.temporal_radius = 3;
  params.search_radius = 2;
  params.patch_radius = 2;
  params.prefilter = core::settings::PrefilterMode::bilateral(1.0f, 0.1f);
  params.motion_compensation = motion::MotionCompensationMode::with(
      motion::MotionSearch{16, 8, 4, 2, motion::MotionEstimation::automatic()});
  params.hq = core::settings::HqParams{true, true, std::nullopt, true, 1.0f, 1.0f, true};
  ASSERT_TRUE(params.validate());
  std::vector<std::vector<uint8_t>> outputs[2];
  for (int capped = 0; capped < 2; ++capped) {
    SCOPED_TRACE(capped ? "range forced small" : "range as reported");
    auto client = cpu_client(capped ? kForcedRange : 0);
    if (!client) LMX_MISSING("no Vulkan CPU adapter");
    auto stream = core::streams::nlmeans::NlmDenoiser::with_output_format(
        std::move(*client), params, kWidth, kHeight, Depth::Eight);
    ASSERT_TRUE(stream) << stream.error().chain();
    EXPECT_EQ((*stream)->client().reaches_buffers_by_address(), capped == 1);
    outputs[capped] = denoise_clip(**stream, clip_, params.temporal_radius);
  }
  ASSERT_EQ(outputs[0].size(), clip_.frames.size());
  EXPECT_TRUE(outputs[0] == outputs[1]);
}

TEST_F(BufferFormsTest, Nl4dStreamByAddressMatchesItBoundBitForBit) {
  if (clip_.frames.empty()) return;
  // The default preset: motion fields regularised, the noise map on; and at
  // temporal radius 3, whose sums are wide at this size.
  for (const uint32_t r : {2u, 3u}) {
    SCOPED_TRACE("temporal radius " + std::to_string(r));
    auto params = nl4d::stream_params(
        nl4d::stream_options(StreamKind::Luma, r, base_nl4d_options(), Depth::Eight));
    ASSERT_TRUE(params) << params.error().chain();
    std::vector<std::vector<uint8_t>> outputs[2];
    for (int capped = 0; capped < 2; ++capped) {
      SCOPED_TRACE(capped ? "range forced small" : "range as reported");
      auto client = cpu_client(capped ? kForcedRange : 0);
      if (!client) LMX_MISSING("no Vulkan CPU adapter");
      const bool wide_atomics = client->props().buffer_int64_atomics;
      auto stream = core::streams::nl4d::Nl4dDenoiser::with_output_format(
          std::move(*client), *params, kWidth, kHeight, Depth::Eight);
      ASSERT_TRUE(stream) << stream.error().chain();
      EXPECT_EQ((*stream)->services().client().reaches_buffers_by_address(), capped == 1);
      if (r == 3 && wide_atomics) {
        EXPECT_EQ((*stream)->geometry().layout, core::kernels::collab::AccumLayout::Wide);
      }
      // A frame leaves once every pass over it has run, 2r frames after it came.
      outputs[capped] = denoise_clip(**stream, clip_, 2 * params->temporal_radius);
    }
    ASSERT_EQ(outputs[0].size(), clip_.frames.size());
    EXPECT_TRUE(outputs[0] == outputs[1]);
  }
}

}  // namespace
}  // namespace lumivex::test::streams
