// The motion kernels' records without a device: the launch grids they imply
// and the shared memory of the largest search. Their keys, texts and
// refusals are the kernel registry's (tests/lumivex-core/kernels).
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "kernels/motion/block_match_coarse.hpp"
#include "kernels/motion/block_match_fine.hpp"

namespace lumivex::test::kernels::motion {
namespace {

namespace k = core::kernels::motion;

TEST(MotionRecords, CoarseGridsCoverTheLevelWithAtLeastOneBlock) {
  // 960 x 540 with blocks every 4 level pixels: 240 x 135.
  const k::NlmMcBlockMatchCoarseInfo hd{.level_width = 960,
                                        .level_height = 540,
                                        .blksize = 8,
                                        .step = 4,
                                        .search_radius = 4,
                                        .level_scale = 2,
                                        .fine_blocks_x = 240,
                                        .fine_blocks_y = 135,
                                        .fine_step = 8};
  EXPECT_EQ(hd.grid(), (gpu::LaunchGrid{240, 135, 1}));
  // The 4 x 2 top level of a 17 x 9 frame, step 1: 4 x 2 coarse blocks over
  // a fine grid of 3 x 2.
  const k::NlmMcBlockMatchCoarseInfo small{.level_width = 4,
                                           .level_height = 2,
                                           .blksize = 4,
                                           .step = 1,
                                           .search_radius = 4,
                                           .level_scale = 4,
                                           .fine_blocks_x = 3,
                                           .fine_blocks_y = 2,
                                           .fine_step = 6};
  EXPECT_EQ(small.grid(), (gpu::LaunchGrid{4, 2, 1}));
  const k::NlmMcBlockMatchCoarseInfo tiny{.level_width = 3,
                                          .level_height = 2,
                                          .blksize = 4,
                                          .step = 4,
                                          .search_radius = 1,
                                          .level_scale = 2,
                                          .fine_blocks_x = 2,
                                          .fine_blocks_y = 2,
                                          .fine_step = 3};
  EXPECT_EQ(tiny.grid(), (gpu::LaunchGrid{1, 1, 1}));
}

// The shared arrays of the fine search hold the largest block and the
// search around it.
TEST(MotionRecords, TheFineSearchSharesItsLargestBlockAndSearch) {
  const auto largest = kernel_spec(k::NlmMcBlockMatchFineInfo{.write_confidence = true,
                                                              .width = 64,
                                                              .height = 64,
                                                              .blksize = 32,
                                                              .step = 8,
                                                              .search_radius = 8,
                                                              .blocks_x = 8});
  ASSERT_TRUE(largest);
  EXPECT_EQ(largest->shared_bytes(), (32u * 32u + 17u * 17u) * 4u);
}

// The still window's margin is 1.5 deviations of a true match's sum: over
// blksize^2 absolute differences of two noisy samples, sqrt(pi / 2 - 1) /
// blksize of its mean. The constant is written out in the kernel's header
// (it once read 0.75555735); this holds it to the formula, to a float's
// precision.
TEST(MotionRecords, TheStillMarginIsOneAndAHalfDeviationsOfATrueMatchsSum) {
  const double deviation = std::sqrt(std::numbers::pi / 2.0 - 1.0);
  for (const uint32_t blksize : {4u, 8u, 16u, 32u}) {
    EXPECT_NEAR(k::still_margin(blksize), 1.5 * deviation / blksize, 1e-7) << blksize;
  }
  EXPECT_EQ(k::still_margin(0), 0.0f);
}

}  // namespace
}  // namespace lumivex::test::kernels::motion
