// A noisy clip panned across a real photograph: with motion compensation the
// temporal neighbours are aligned before they are averaged, so at the same
// strength and radii the stream ends closer to the clean clip than without
// it, with direct and with chained estimation.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "streams/nlmeans/denoiser.hpp"
#include "support/require.hpp"
#include "support/stream_support.hpp"

namespace lumivex::core::nlmeans {
namespace {

class MotionQuality : public test::DeviceTest {};

TEST_F(MotionQuality, MotionCompensationLowersTheErrorOfAPannedClip) {
  const auto photo = test::load_kodak("kodim05.ppm");
  if (!photo) LMX_MISSING("the Kodak test photographs are missing");
  if (!test::open_cpu_client()) LMX_MISSING("no Vulkan CPU adapter");
  const test::Clip clean = test::pan_luma(*photo, 64, 48, 7, 150, 200, 3, 1);
  const double sigma = 20.0;
  const test::Clip noisy = test::add_noise(clean, sigma, 91);

  struct Case {
    const char* name;
    uint32_t temporal_radius;
    motion::MotionEstimation estimation;
  };
  const Case cases[] = {
      {"direct, r 2", 2, motion::MotionEstimation::automatic()},
      {"chained, r 3", 3, motion::MotionEstimation::automatic()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NlmParams params = test::spatial_params(StreamKind::Luma);
    params.patch_radius = 1;
    params.search_radius = 2;
    params.temporal_radius = c.temporal_radius;
    params.strength = 1.2f * static_cast<float>(sigma);
    auto still = test::denoised_psnr(clean, noisy, params);
    params.motion_compensation =
        motion::MotionCompensationMode::with(motion::MotionSearch{16, 8, 4, 2, c.estimation});
    auto moved = test::denoised_psnr(clean, noisy, params);
    ASSERT_TRUE(still && moved);
    EXPECT_GT(*moved, *still + 0.5)
        << "without motion " << *still << " dB, with " << *moved << " dB";
  }
}

}  // namespace
}  // namespace lumivex::core::nlmeans
