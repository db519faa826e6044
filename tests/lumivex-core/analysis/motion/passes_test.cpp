// The motion passes without a device, through a launcher that records each
// launch and checks every binding against its buffer and the alignment: the
// grids, offsets and values of the full-HD and 17 x 9 examples, and that no
// binding reaches past its buffer even for the last slot of a pyramid.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "analysis/motion/analyse.hpp"
#include "analysis/motion/chain.hpp"
#include "analysis/motion/compensate.hpp"
#include "analysis/motion/confidence.hpp"
#include "analysis/motion/kernel_set.hpp"
#include "analysis/motion/pyramid.hpp"
#include "lumivex-core/analysis/motion/recording_launcher.hpp"

namespace lumivex::core::analysis::motion {
namespace {

using test::analysis::motion::RecordingLauncher;
using test::analysis::motion::sized_buffer;

// Blocks of 16 that overlap by 8, so one every 8 pixels, with a search radius of 4 and two pyramid
// levels: a 100 x 40 frame gets ceil(100/8) x ceil(40/8) = 13 x 5 blocks.
const settings::MotionSearch kFrontEnd{16, 8, 4, 2, settings::MotionEstimation::automatic()};

// The kernels a pass launches, described as a stream describes them.
template <class T>
T described(gpu::GpuResult<T> kernel) {
  // EXPECT rather than ASSERT, because a fatal assertion can only stand in a function that returns
  // void. A kernel that fails to describe marks the test failed and comes back as a default T, so
  // the pass under test still runs.
  EXPECT_TRUE(kernel) << kernel.error().error().chain();
  return kernel ? std::move(*kernel) : T{};
}

// Planes lie level by level, each padded to the alignment. For 17 x 9 at alignment 64 a level-0
// plane is 612 bytes padded to 640, so slot 2 starts at 1280; level 1 starts at 3 x 640 = 1920 and
// its slot 2 at 1920 + 2 x 128 = 2176; level 2 starts at 2304 and its slot 2 at 2304 + 2 x 64 =
// 2432. The expected grids are the level's size over 16, rounded up: 1920 x 1080 takes 120 x 68
// groups.
TEST(MotionPasses, PyramidBuildBindsEachPlaneOfItsSlotAlone) {
  struct Case {
    const char* name;
    uint32_t w, h, slots, levels, slot;
    uint64_t alignment;
    std::vector<gpu::LaunchGrid> grids;
    std::vector<uint64_t> written;  // byte offset of each level's plane
  };
  const Case cases[] = {
      {"1920 x 1080, slot 1",
       1920,
       1080,
       5,
       3,
       1,
       256,
       {{120, 68, 1}, {60, 34, 1}, {30, 17, 1}},
       {8294400, 43545600, 52358400}},
      // The last slot: a binding of every slot's plane from here would run
      // past the end of the pyramid.
      {"17 x 9, slot 2", 17, 9, 3, 3, 2, 64, {{2, 1, 1}, {1, 1, 1}, {1, 1, 1}}, {1280, 2176, 2432}},
      {"one level", 17, 9, 3, 1, 2, 64, {{2, 1, 1}}, {1280}},
      {"1 x 1, three levels", 1, 1, 3, 3, 0, 16, {{1, 1, 1}, {1, 1, 1}, {1, 1, 1}}, {0, 48, 96}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MotionCtx ctx = MotionCtx::for_search(kFrontEnd, c.w, c.h, c.alignment);
    // kFrontEnd asks for two levels; the count is replaced so that a case can have one or three.
    ctx.pyramid_levels = c.levels;
    // Frames in the ring are packed without padding, unlike pyramid planes: three slots of 17 x 9
    // take 1836 bytes.
    const uint64_t ring_bytes = uint64_t{c.w} * c.h * c.slots * 4;
    RecordingLauncher launcher(c.alignment);
    ASSERT_TRUE(run_pyramid_build(
        launcher, described(PyramidKernels::describe(ctx, 1, c.w, c.h)), ctx,
        {.width = c.w, .height = c.h, .slots = c.slots, .slot = c.slot, .lanes = 1},
        sized_buffer(ring_bytes),
        sized_buffer(pyramid_bytes(c.w, c.h, c.slots, c.levels, c.alignment))));
    const auto& l = launcher.launches();
    // Fatal, since the loop below indexes one launch per level: the luma extraction, then a
    // downscale for each further level.
    ASSERT_EQ(l.size(), c.levels);
    EXPECT_EQ(l[0].kernel, "nlm_mc_extract_luma");
    EXPECT_EQ(l[0].uint_scalar(0), c.slot);
    EXPECT_EQ(l[0].uint_scalar(1), 0u);
    // The whole ring is bound and the slot goes in as a scalar: packed slots start at offsets such
    // as 612, which is not a multiple of 64.
    EXPECT_EQ(l[0].bytes(0), ring_bytes);
    for (uint32_t level = 0; level < c.levels; ++level) {
      SCOPED_TRACE("level " + std::to_string(level));
      const LevelDims d = level_dims(c.w, c.h, level);
      EXPECT_EQ(l[level].grid, c.grids[level]);
      EXPECT_EQ(l[level].offset(1), c.written[level]);
      // The bound size leaves out the padding: 612 of the 640 bytes for level 0 of 17 x 9.
      EXPECT_EQ(l[level].bytes(1), uint64_t{d.width} * d.height * 4);
      if (level > 0) {
        EXPECT_EQ(l[level].kernel, "nlm_mc_downscale");
        // A downscale has to read the very plane that the launch before it wrote.
        EXPECT_EQ(l[level].offset(0), c.written[level - 1]);
        EXPECT_EQ(l[level].consts.at("DST_WIDTH"), d.width);
      }
    }
  }
}

// The coarse block and step are the full-resolution ones divided by the scale, 2^(levels - 1), but
// expected no lower than 2 and 1: blocks of 4 with a step of 2 at scale 4 give 2 and 1, not 1 and
// 0. The coarse grid is the level's size over the coarse step, rounded up, so 17 x 9 has a 4 x 2
// level and as many coarse groups, against ceil(17/6) x ceil(9/6) = 3 x 2 fine ones.
TEST(MotionPasses, DirectAnalysisSearchesTheTopLevelThenFullResolution) {
  struct Case {
    const char* name;
    settings::MotionSearch search;
    uint32_t w, h;
    uint32_t level_w, level_h, coarse_block, coarse_step, scale;
    gpu::LaunchGrid coarse_grid, fine_grid;
  };
  const Case cases[] = {
      {"1080p, two levels",
       {16, 8, 4, 2, {}},
       1920,
       1080,
       960,
       540,
       8,
       4,
       2,
       {240, 135, 1},
       {240, 135, 1}},
      {"1080p, three levels",
       {16, 8, 4, 3, {}},
       1920,
       1080,
       480,
       270,
       4,
       2,
       4,
       {240, 135, 1},
       {240, 135, 1}},
      {"blocks of 4, three levels",
       {4, 2, 4, 3, {}},
       64,
       32,
       16,
       8,
       2,
       1,
       4,
       {16, 8, 1},
       {32, 16, 1}},
      {"blocks of 12, three levels",
       {12, 4, 4, 3, {}},
       64,
       32,
       16,
       8,
       3,
       2,
       4,
       {8, 4, 1},
       {8, 4, 1}},
      // The top level's coarse grid is wider than the fine grid.
      {"17 x 9, step 6, three levels",
       {12, 6, 2, 3, {}},
       17,
       9,
       4,
       2,
       3,
       1,
       4,
       {4, 2, 1},
       {3, 2, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const MotionCtx ctx = MotionCtx::for_search(c.search, c.w, c.h, 64);
    const auto pyramid = sized_buffer(pyramid_bytes(c.w, c.h, 5, ctx.pyramid_levels, 64));
    // Room for four fields. The pass writes index 3, the last, so a binding one field too far
    // would fail the launcher's bounds check.
    const auto vectors = sized_buffer(4 * ctx.mv_field_stride());
    const auto confidence = sized_buffer(4 * ctx.confidence_stride());
    RecordingLauncher launcher(64);
    const MatchOutput out =
        match_output(ctx, vectors, 3, confidence, true, MatchThresholds{2.0f, 5.12f});
    // Of five slots, slot 4 supplies the blocks and slot 1 is searched; bindings 0 and 1 must keep
    // that order.
    ASSERT_TRUE(run_analyse(launcher, described(AnalyseKernels::describe(ctx, c.w, c.h, true)), ctx,
                            {c.w, c.h, 5, 4, 1}, pyramid, out));
    ASSERT_EQ(launcher.kernels(),
              (std::vector<std::string>{"nlm_mc_block_match_coarse", "nlm_mc_block_match_fine"}));
    const auto& coarse = launcher.launches()[0];
    EXPECT_EQ(coarse.grid, c.coarse_grid);
    EXPECT_EQ(coarse.consts.at("LEVEL_WIDTH"), c.level_w);
    EXPECT_EQ(coarse.consts.at("LEVEL_HEIGHT"), c.level_h);
    EXPECT_EQ(coarse.consts.at("BLKSIZE"), c.coarse_block);
    EXPECT_EQ(coarse.consts.at("STEP"), c.coarse_step);
    EXPECT_EQ(coarse.consts.at("LEVEL_SCALE"), c.scale);
    EXPECT_EQ(coarse.consts.at("SEARCH_RADIUS"), c.search.search_radius);
    const uint32_t top = ctx.pyramid_levels - 1;
    EXPECT_EQ(coarse.offset(0), pyramid_slot_byte_offset(c.w, c.h, 5, top, 4, 64));
    EXPECT_EQ(coarse.offset(1), pyramid_slot_byte_offset(c.w, c.h, 5, top, 1, 64));
    // Both searches bind the same vector field, which is how the coarse result reaches the fine
    // search as its seeds.
    EXPECT_EQ(coarse.offset(2), 3 * ctx.mv_field_stride());
    const auto& fine = launcher.launches()[1];
    EXPECT_EQ(fine.grid, c.fine_grid);
    EXPECT_EQ(fine.offset(0), pyramid_slot_byte_offset(c.w, c.h, 5, 0, 4, 64));
    EXPECT_EQ(fine.offset(2), 3 * ctx.mv_field_stride());
    EXPECT_EQ(fine.offset(3), 3 * ctx.confidence_stride());
    // One float per block, without the padding that the stride adds between fields.
    EXPECT_EQ(fine.bytes(3), ctx.blocks() * 4);
    EXPECT_EQ(std::get<float>(fine.scalars[0]), 2.0f);
    EXPECT_EQ(std::get<float>(fine.scalars[1]), 5.12f);
    EXPECT_EQ(fine.uint_scalar(2), 1u);  // seeded by the coarse vectors
  }
}

// With a single level there is no coarse launch, so the direct search must run unseeded (scalar 2
// is 0) at the full radius of 4. Refinement uses the same kernel seeded by the vectors already in
// the field, with radius 1.
TEST(MotionPasses, OneLevelAndRefinementRunTheFineSearchAlone) {
  MotionCtx ctx = MotionCtx::for_search({16, 8, 4, 1, {}}, 64, 32, 16);
  const auto pyramid = sized_buffer(pyramid_bytes(64, 32, 3, 1, 16));
  const auto vectors = sized_buffer(2 * ctx.mv_field_stride());
  const auto placeholder = sized_buffer(4);
  // Without confidence the placeholder is bound, one float.
  const MatchOutput out = match_output(ctx, vectors, 1, placeholder, false, {});
  // Not cleared between the two runs: launch 0 is the direct search and launch 1 the refinement.
  RecordingLauncher launcher(16);
  ASSERT_TRUE(run_analyse(launcher, described(AnalyseKernels::describe(ctx, 64, 32, false)), ctx,
                          {64, 32, 3, 0, 2}, pyramid, out));
  const auto refinement = described(kernels::motion::describe(fine_info(ctx, 64, 32, 1, false)));
  ASSERT_TRUE(run_seeded_refine(launcher, refinement, ctx, {64, 32, 3, 0, 2}, pyramid, out));
  ASSERT_EQ(launcher.kernels(),
            (std::vector<std::string>{"nlm_mc_block_match_fine", "nlm_mc_block_match_fine"}));
  const auto& direct = launcher.launches()[0];
  EXPECT_EQ(direct.uint_scalar(2), 0u);
  EXPECT_EQ(direct.consts.at("SEARCH_RADIUS"), 4);
  EXPECT_EQ(direct.consts.at("WRITE_CONFIDENCE"), 0);
  // The kernel still declares the confidence binding when it does not write it, so something
  // non-empty has to be bound there.
  EXPECT_EQ(direct.bytes(3), 4u);
  const auto& refine = launcher.launches()[1];
  EXPECT_EQ(refine.uint_scalar(2), 1u);
  EXPECT_EQ(refine.consts.at("SEARCH_RADIUS"), 1);
  EXPECT_EQ(refine.offset(2), ctx.mv_field_stride());
}

// Each pair slot holds two fields, one per direction, so a field's index is 2 x slot + direction.
// Six slots make 12 fields, and slot 5 ends the ring with fields 10 and 11.
TEST(MotionPasses, ChainPassesAddressPairSlotsAndDirections) {
  const MotionCtx ctx = MotionCtx::for_search(kFrontEnd, 100, 40, 64);
  const uint32_t pair_slots = 6;
  const auto pyramid = sized_buffer(pyramid_bytes(100, 40, 7, 2, 64));
  const auto pair_ring = sized_buffer(2 * pair_slots * ctx.mv_field_stride());
  const auto mv_field = sized_buffer(6 * ctx.mv_field_stride());
  RecordingLauncher launcher(64);

  // Direction 0 matches the older frame's blocks in the newer, direction 1
  // the other way, no confidence.
  ASSERT_TRUE(run_pair_analyse(launcher, described(AnalyseKernels::describe(ctx, 100, 40, false)),
                               ctx, {100, 40, 7, 2, 3, 5}, pyramid, pair_ring, sized_buffer(4)));
  const auto& a = launcher.launches();
  // A coarse and a fine launch per direction, as kFrontEnd has two levels; 1 and 3 are the fine
  // ones.
  ASSERT_EQ(a.size(), 4u);
  EXPECT_EQ(a[1].offset(2), 10 * ctx.mv_field_stride());
  EXPECT_EQ(a[3].offset(2), 11 * ctx.mv_field_stride());
  // The directions swap roles: slot 2 supplies the blocks in direction 0, slot 3 in direction 1.
  EXPECT_EQ(a[1].offset(0), pyramid_slot_byte_offset(100, 40, 7, 0, 2, 64));
  EXPECT_EQ(a[3].offset(0), pyramid_slot_byte_offset(100, 40, 7, 0, 3, 64));
  EXPECT_EQ(a[1].consts.at("WRITE_CONFIDENCE"), 0);
  // Emptied so that the next pass's launches count from 0 again.
  launcher.clear();

  ASSERT_TRUE(zero_pair_slot(launcher,
                             described(kernels::motion::describe(pair_zero_info(ctx).value())), ctx,
                             pair_ring, 4));
  ASSERT_EQ(launcher.kernels(), (std::vector<std::string>{"nlm_mc_pair_zero", "nlm_mc_pair_zero"}));
  EXPECT_EQ(launcher.launches()[0].offset(0), 8 * ctx.mv_field_stride());
  EXPECT_EQ(launcher.launches()[1].offset(0), 9 * ctx.mv_field_stride());
  EXPECT_EQ(launcher.launches()[1].bytes(0), ctx.field_words() * 4);
  EXPECT_EQ(launcher.launches()[0].grid, (gpu::LaunchGrid{1, 1, 1}));
  launcher.clear();

  const auto walk =
      described(kernels::motion::describe(*compose_info(ctx, 100, 40, pair_slots, false, 3)));
  ASSERT_TRUE(dispatch_chain_compose(launcher, walk, ctx, {3, 2}, pair_ring, mv_field));
  const auto& compose = launcher.launches().at(0);
  EXPECT_EQ(compose.grid, (gpu::LaunchGrid{13, 5, 1}));
  // The ring is bound whole, 12 fields of 576 bytes (65 blocks of 8 bytes, padded to 64), so the
  // kernel finds its fields by strides. DIR_LEN is therefore in 32-bit words, 576 / 4 = 144.
  EXPECT_EQ(compose.bytes(0), 2u * pair_slots * ctx.mv_field_stride());
  EXPECT_EQ(compose.offset(1), 2 * ctx.mv_field_stride());
  EXPECT_EQ(compose.uint_scalar(0), 3u);
  EXPECT_EQ(compose.consts.at("FORWARD"), 0);
  EXPECT_EQ(compose.consts.at("STEPS"), 3);
  EXPECT_EQ(compose.consts.at("DIR_LEN"), ctx.pair_direction_stride());
}

// The chain composition's record holds the pair ring's strides in 32-bit
// words: the largest grid whose slot stride fits keeps it exact, one row of
// blocks more is refused rather than wrapped.
TEST(MotionPasses, PairStridesPastThirtyTwoBitsAreRefused) {
  // The block counts are set by hand, as no buffer is needed to test the strides. A block takes
  // two words per direction: 65536 x 16383 x 2 = 2147352576, and twice that for a slot, just under
  // 2^32. With 16385 rows the direction stride would still fit, but the slot stride does not.
  MotionCtx ctx = MotionCtx::for_search(kFrontEnd, 100, 40, 64);
  ctx.blocks_x = 65536;
  ctx.blocks_y = 16383;
  const auto fits = compose_info(ctx, 100, 40, 4, true, 1);
  ASSERT_TRUE(fits);
  EXPECT_EQ(fits->slot_len, 4294705152u);
  EXPECT_EQ(fits->dir_len, 2147352576u);
  ctx.blocks_y = 16385;
  EXPECT_EQ(ctx.pair_slot_stride(), 4295229440u);
  EXPECT_FALSE(compose_info(ctx, 100, 40, 4, true, 1));
}

TEST(MotionPasses, CompensationAndConfidenceBindTheirFields) {
  const MotionCtx ctx = MotionCtx::for_search(kFrontEnd, 100, 40, 64);
  const uint64_t ring = 4ull * 100 * 40 * 5 * 4;
  const auto mv_field = sized_buffer(4 * ctx.mv_field_stride());
  RecordingLauncher launcher(64);
  ASSERT_TRUE(
      run_compensate(launcher, described(kernels::motion::describe(warp_info(ctx, 4, 100, 40))),
                     ctx, {4, 100, 40, 5, 3, 2}, sized_buffer(ring), sized_buffer(ring), mv_field));
  const auto& warp = launcher.launches().at(0);
  // The warp is launched over pixels, not blocks: 100 x 40 in groups of 16 is 7 x 3, where the
  // block grid is 13 x 5.
  EXPECT_EQ(warp.grid, (gpu::LaunchGrid{7, 3, 1}));
  EXPECT_EQ(warp.bytes(0), ring);
  EXPECT_EQ(warp.offset(2), 2 * ctx.mv_field_stride());
  EXPECT_EQ(warp.uint_scalar(0), 3u);
  EXPECT_EQ(warp.uint_scalar(1), 3u);
  launcher.clear();

  // The own confidence grid of a 7-pixel-wide frame: one block column, each
  // block matched within the main pass's search radius.
  const MotionCtx grid = MotionCtx::for_confidence(7, 40, 64, 3);
  EXPECT_EQ(grid.blocks_x, 1u);
  const MatchThresholds t = match_thresholds(0.01f, 1.0f, 16);
  // The expected floor equals 16 x 16 x 0.01 x 2/sqrt(pi), and thsad equals 16 x 16 x 0.01 x 2.
  EXPECT_NEAR(t.sad_noise_floor, 2.88865f, 1e-5f);
  EXPECT_EQ(t.thsad, 5.12f);
  const auto match = described(AnalyseKernels::describe(confidence_match_ctx(grid), 7, 40, true));
  ASSERT_TRUE(run_confidence_for_neighbour(
      launcher, match, grid, {7, 40, 5, 2, 4}, 3, t, sized_buffer(pyramid_bytes(7, 40, 5, 1, 64)),
      sized_buffer(grid.field_words() * 4), sized_buffer(4 * grid.confidence_stride())));
  const auto& conf = launcher.launches().at(0);
  EXPECT_EQ(conf.kernel, "nlm_mc_block_match_fine");
  EXPECT_EQ(conf.grid, (gpu::LaunchGrid{1, 5, 1}));
  EXPECT_EQ(conf.consts.at("SEARCH_RADIUS"), 3);
  EXPECT_EQ(conf.consts.at("BLKSIZE"), 16);
  EXPECT_EQ(conf.offset(0), pyramid_slot_byte_offset(7, 40, 5, 0, 2, 64));
  EXPECT_EQ(conf.offset(1), pyramid_slot_byte_offset(7, 40, 5, 0, 4, 64));
  // The vectors go to a scratch buffer of one field, at byte 0, while the confidence goes to the
  // fourth field of its own buffer.
  EXPECT_EQ(conf.offset(2), 0u);
  EXPECT_EQ(conf.offset(3), 3 * grid.confidence_stride());
  EXPECT_EQ(conf.uint_scalar(2), 0u);
}

}  // namespace
}  // namespace lumivex::core::analysis::motion
