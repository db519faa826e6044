// The motion kernels' records without a device: their text, which values
// select a compiled variant and which do not, the launch grids they imply,
// and the records refused because their kernels would read outside their
// buffers or shared arrays.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "kernels/motion/block_match_coarse.hpp"
#include "kernels/motion/block_match_fine.hpp"
#include "kernels/motion/chain_compose.hpp"
#include "kernels/motion/downscale.hpp"
#include "kernels/motion/extract_luma.hpp"
#include "kernels/motion/pair_zero.hpp"
#include "kernels/motion/warp.hpp"

namespace lumivex::test::kernels::motion {
namespace {

namespace k = core::kernels::motion;

std::string key_of(const gpu::GpuResult<gpu::KernelSpec>& spec) {
  EXPECT_TRUE(spec.has_value()) << spec.error().chain();
  return spec ? spec->key().hex() : "";
}

TEST(MotionRecords, TextNamesEveryCompileTimeField) {
  EXPECT_EQ(debug_text(k::NlmMcChainComposeInfo{.forward = false,
                                                .steps = 3,
                                                .pair_ring_slots = 6,
                                                .dir_len = 10,
                                                .slot_len = 20,
                                                .step = 8,
                                                .width = 17,
                                                .height = 9,
                                                .blocks_x = 3,
                                                .blocks_y = 2}),
            "NlmMcChainComposeInfo { forward: false, steps: 3, pair_ring_slots: 6, dir_len: 10, "
            "slot_len: 20, step: 8, width: 17, height: 9, blocks_x: 3, blocks_y: 2 }");
  EXPECT_EQ(debug_text(k::NlmMcBlockMatchFineInfo{.write_confidence = true,
                                                  .width = 17,
                                                  .height = 9,
                                                  .blksize = 16,
                                                  .step = 8,
                                                  .search_radius = 0,
                                                  .blocks_x = 3}),
            "NlmMcBlockMatchFineInfo { write_confidence: true, width: 17, height: 9, blksize: 16, "
            "step: 8, search_radius: 0, blocks_x: 3 }");
  EXPECT_EQ(debug_text(k::NlmMcPairZeroInfo::for_length(600)),
            "NlmMcPairZeroInfo { length: 600, total_threads: 768 }");
}

TEST(MotionRecords, EveryCompileTimeValueSelectsItsOwnKernel) {
  // Each row changes one value of the first; all keys differ. Seeds, slots
  // and thresholds are run-time values and never enter a key.
  std::set<std::string> keys;
  const k::NlmMcChainComposeInfo chain{.forward = true,
                                       .steps = 2,
                                       .pair_ring_slots = 4,
                                       .dir_len = 8,
                                       .slot_len = 16,
                                       .step = 8,
                                       .width = 16,
                                       .height = 8,
                                       .blocks_x = 2,
                                       .blocks_y = 1};
  for (auto change :
       {+[](k::NlmMcChainComposeInfo&) {}, +[](k::NlmMcChainComposeInfo& i) { i.forward = false; },
        +[](k::NlmMcChainComposeInfo& i) { i.steps = 3; },
        +[](k::NlmMcChainComposeInfo& i) { i.pair_ring_slots = 6; },
        +[](k::NlmMcChainComposeInfo& i) { i.width = 15; }}) {
    k::NlmMcChainComposeInfo i = chain;
    change(i);
    EXPECT_TRUE(keys.insert(key_of(kernel_spec(i))).second);
  }
  const k::NlmMcBlockMatchFineInfo fine{.write_confidence = false,
                                        .width = 24,
                                        .height = 16,
                                        .blksize = 8,
                                        .step = 4,
                                        .search_radius = 2,
                                        .blocks_x = 6};
  for (auto change : {+[](k::NlmMcBlockMatchFineInfo&) {},
                      +[](k::NlmMcBlockMatchFineInfo& i) { i.write_confidence = true; },
                      +[](k::NlmMcBlockMatchFineInfo& i) { i.search_radius = 1; },
                      +[](k::NlmMcBlockMatchFineInfo& i) { i.blksize = 16; }}) {
    k::NlmMcBlockMatchFineInfo i = fine;
    change(i);
    EXPECT_TRUE(keys.insert(key_of(kernel_spec(i))).second);
  }
  EXPECT_EQ(keys.size(), 9u);
}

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

TEST(MotionRecords, RecordsThatWouldReachPastTheirBuffersAreRefused) {
  EXPECT_FALSE(kernel_spec(k::NlmMcExtractLumaInfo{.n = 3, .width = 8, .height = 8}));
  EXPECT_FALSE(kernel_spec(k::NlmMcExtractLumaInfo{.n = 1, .width = 0, .height = 8}));
  EXPECT_FALSE(kernel_spec(
      k::NlmMcDownscaleInfo{.src_width = 5, .src_height = 5, .dst_width = 4, .dst_height = 2}));
  EXPECT_FALSE(kernel_spec(
      k::NlmMcDownscaleInfo{.src_width = 0, .src_height = 5, .dst_width = 1, .dst_height = 2}));
  EXPECT_FALSE(kernel_spec(
      k::NlmMcWarpInfo{.n = 1, .step = 0, .blocks_x = 1, .blocks_y = 1, .width = 8, .height = 8}));
  // A pair slot too short for two fields of the grid.
  EXPECT_FALSE(kernel_spec(k::NlmMcChainComposeInfo{.forward = true,
                                                    .steps = 1,
                                                    .pair_ring_slots = 2,
                                                    .dir_len = 3,
                                                    .slot_len = 8,
                                                    .step = 8,
                                                    .width = 16,
                                                    .height = 8,
                                                    .blocks_x = 2,
                                                    .blocks_y = 1}));
  EXPECT_FALSE(kernel_spec(k::NlmMcChainComposeInfo{.forward = true,
                                                    .steps = 1,
                                                    .pair_ring_slots = 2,
                                                    .dir_len = 4,
                                                    .slot_len = 7,
                                                    .step = 8,
                                                    .width = 16,
                                                    .height = 8,
                                                    .blocks_x = 2,
                                                    .blocks_y = 1}));
  EXPECT_TRUE(kernel_spec(k::NlmMcChainComposeInfo{.forward = true,
                                                   .steps = 1,
                                                   .pair_ring_slots = 2,
                                                   .dir_len = 4,
                                                   .slot_len = 8,
                                                   .step = 8,
                                                   .width = 16,
                                                   .height = 8,
                                                   .blocks_x = 2,
                                                   .blocks_y = 1}));
  // The shared arrays hold blocks up to 32 and radii up to 8.
  EXPECT_FALSE(kernel_spec(k::NlmMcBlockMatchFineInfo{.write_confidence = false,
                                                      .width = 64,
                                                      .height = 64,
                                                      .blksize = 33,
                                                      .step = 8,
                                                      .search_radius = 2,
                                                      .blocks_x = 8}));
  EXPECT_FALSE(kernel_spec(k::NlmMcBlockMatchFineInfo{.write_confidence = false,
                                                      .width = 64,
                                                      .height = 64,
                                                      .blksize = 16,
                                                      .step = 8,
                                                      .search_radius = 9,
                                                      .blocks_x = 8}));
  EXPECT_FALSE(kernel_spec(k::NlmMcBlockMatchCoarseInfo{.level_width = 32,
                                                        .level_height = 32,
                                                        .blksize = 4,
                                                        .step = 0,
                                                        .search_radius = 2,
                                                        .level_scale = 2,
                                                        .fine_blocks_x = 8,
                                                        .fine_blocks_y = 8,
                                                        .fine_step = 8}));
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

}  // namespace
}  // namespace lumivex::test::kernels::motion
