// What a temporal stream needs of the device's shared memory is checked when
// the stream is built: a configuration whose pair-window kernel does not fit
// is refused with a message naming the radii and the limit, one that fits is
// accepted, and on the CPU adapter's 32 KiB every configuration fits.
#include <gtest/gtest.h>

#include <string>

#include "streams/nlmeans/device_fit.hpp"

namespace lumivex::test::kernels::nlmeans::pair_window {
namespace {

using core::model::FrameShape;
using core::model::NlmParams;
using core::settings::StreamKind;
using core::streams::nlmeans::check_stream_fits;

gpu::DeviceProps device_with_shared(uint64_t bytes) {
  gpu::DeviceProps props;
  props.max_shared_bytes = bytes;
  props.max_storage_range = uint64_t{1} << 30;
  return props;
}

NlmParams fused_params(uint32_t temporal_radius) {
  NlmParams p;
  p.temporal_radius = temporal_radius;
  p.patch_radius = 8;
  p.search_radius = 8;
  p.stream_kind = StreamKind::Fused;
  return p;
}

FrameShape fused_shape(uint32_t temporal_radius) {
  return FrameShape{64, 48, 3, 4, 2 * temporal_radius + 1};
}

// Between the centre window's need (2 x 48 x 8 x 4 = 3,072 bytes) and the
// pair window's (4 x 48 x 8 x 4 = 6,144 bytes).
constexpr uint64_t kBetween = 4096;

TEST(PairWindowFit, RefusesATemporalStreamWhosePairKernelDoesNotFit) {
  auto fits = check_stream_fits(device_with_shared(kBetween), fused_shape(2), fused_params(2),
                                core::settings::Depth::Eight);
  ASSERT_FALSE(fits.has_value());
  const std::string message = fits.error().message();
  for (const char* part :
       {"temporal_radius=2", "patch_radius=8", "search_radius=8", "6144", "4096", "pair-window"}) {
    EXPECT_NE(message.find(part), std::string::npos) << part << " in: " << message;
  }
}

TEST(PairWindowFit, AcceptsWhatFits) {
  // The spatial stream runs no pair kernel.
  EXPECT_TRUE(check_stream_fits(device_with_shared(kBetween), fused_shape(0), fused_params(0),
                                core::settings::Depth::Eight));
  for (uint32_t r : {1u, 8u}) {
    auto fits = check_stream_fits(device_with_shared(32768), fused_shape(r), fused_params(r),
                                  core::settings::Depth::Eight);
    EXPECT_TRUE(fits.has_value()) << fits.error().chain();
  }
  // A guide ring binds one more buffer but needs no more shared memory.
  NlmParams guided = fused_params(1);
  guided.prefilter = core::settings::PrefilterMode::bilateral(1.0f, 0.1f);
  auto fits = check_stream_fits(device_with_shared(32768), fused_shape(1), guided,
                                core::settings::Depth::Eight);
  EXPECT_TRUE(fits.has_value()) << fits.error().chain();
}

}  // namespace
}  // namespace lumivex::test::kernels::nlmeans::pair_window
