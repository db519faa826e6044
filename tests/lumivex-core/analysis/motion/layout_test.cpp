// The motion geometry and buffer layout without a device: the full-HD and
// 17 x 9 examples, level sizes, strides and pair slots, and which buffers
// each configuration of a stream keeps.
#include "analysis/motion/layout.hpp"

#include <gtest/gtest.h>

#include "analysis/motion/buffers.hpp"
#include "model/nlm_params.hpp"

namespace lumivex::core::analysis::motion {
namespace {

const settings::MotionSearch kFrontEnd{16, 8, 4, 2, settings::MotionEstimation::automatic()};

TEST(MotionLayout, FullHdFieldsAndPairRing) {
  const MotionCtx ctx = MotionCtx::for_search(kFrontEnd, 1920, 1080, 256);
  EXPECT_EQ(ctx.blocks_x, 240u);
  EXPECT_EQ(ctx.blocks_y, 135u);
  EXPECT_EQ(ctx.blocks(), 32400u);
  EXPECT_EQ(ctx.mv_field_stride(), 259328u);
  EXPECT_EQ(ctx.confidence_stride(), 129792u);
  EXPECT_EQ(ctx.pair_direction_stride(), 64832u);
  EXPECT_EQ(ctx.pair_slot_stride(), 129664u);
  EXPECT_EQ(mv_field_byte_offset(ctx, 3), 3u * 259328u);
  EXPECT_EQ(confidence_byte_offset(ctx, 3), 3u * 129792u);
  EXPECT_EQ(pair_byte_offset(ctx, 2, 1), 5u * 259328u);

  model::NlmParams p;
  p.temporal_radius = 2;
  p.motion_compensation =
      settings::MotionCompensationMode::with({16, 8, 4, 2, settings::MotionEstimation::chained(2)});
  p.hq = settings::HqParams{.sigma_override = 0.01f, .temporal_confidence = true};
  const MotionLayout l =
      MotionLayout::of(p.services(), model::FrameShape{1920, 1080, 1, 1, 5}, 256);
  EXPECT_EQ(l.mv_field, 1037312u);
  EXPECT_EQ(l.pair_ring, 2074624u);
  EXPECT_EQ(l.confidence_buf, 519168u);
  EXPECT_FALSE(l.confidence_ctx);
  EXPECT_EQ(l.pyramid_input, 51840000u);  // two levels of five slots
}

TEST(MotionLayout, PyramidPlanesAreLevelMajorAndAligned) {
  struct Plane {
    uint32_t level, slot;
    uint64_t byte;
  };
  // 1920 x 1080, five slots, alignment 256.
  for (const Plane& p : {Plane{0, 1, 8294400}, Plane{1, 0, 41472000}, Plane{1, 1, 43545600},
                         Plane{2, 0, 51840000}}) {
    EXPECT_EQ(pyramid_slot_byte_offset(1920, 1080, 5, p.level, p.slot, 256), p.byte)
        << "level " << p.level << " slot " << p.slot;
  }
  EXPECT_EQ(pyramid_bytes(1920, 1080, 5, 3, 256), 54432000u);
  // 17 x 9, three slots, alignment 64: planes of 153 floats padded to 160.
  for (const Plane& p :
       {Plane{0, 0, 0}, Plane{0, 1, 640}, Plane{0, 2, 1280}, Plane{1, 0, 1920}, Plane{1, 1, 2048},
        Plane{1, 2, 2176}, Plane{2, 0, 2304}, Plane{2, 1, 2368}, Plane{2, 2, 2432}}) {
    EXPECT_EQ(pyramid_slot_byte_offset(17, 9, 3, p.level, p.slot, 64), p.byte)
        << "level " << p.level << " slot " << p.slot;
  }
  EXPECT_EQ(level_dims(17, 9, 1), (LevelDims{8, 4}));
  EXPECT_EQ(level_dims(17, 9, 2), (LevelDims{4, 2}));
  EXPECT_EQ(level_dims(5, 3, 2), (LevelDims{1, 1}));
  EXPECT_EQ(level_dims(1, 1, 3), (LevelDims{1, 1}));
}

TEST(MotionLayout, SmallGridsAndAlignments) {
  const MotionCtx small = MotionCtx::for_search({12, 6, 2, 3, {}}, 17, 9, 64);
  EXPECT_EQ(small.blocks_x, 3u);
  EXPECT_EQ(small.blocks_y, 2u);
  EXPECT_EQ(small.mv_field_stride(), 64u);
  // Alignment 1 packs fields back to back.
  const MotionCtx packed = MotionCtx::for_search({12, 6, 2, 3, {}}, 17, 9, 1);
  EXPECT_EQ(packed.mv_field_stride(), 48u);
  EXPECT_EQ(packed.confidence_stride(), 24u);
  EXPECT_EQ(MotionCtx::for_search({16, 8, 4, 2, {}}, 3, 3, 16).blocks_x, 1u);
  EXPECT_EQ(MotionCtx::for_search({4, 3, 4, 2, {}}, 3, 3, 16).blocks_x, 3u);
  // One 64-bit formula for the pair slot: frame mod 2r.
  EXPECT_EQ(pair_slot_of(13, 3), 1u);
  EXPECT_EQ(pair_slot_of(uint64_t{1} << 40, 3), static_cast<uint32_t>((uint64_t{1} << 40) % 6));
}

// The blocks wholly inside the frame: blocks of 16 every 8 pixels end at 320
// with the 39th column (origin 304) and at 180 with the 21st row (origin
// 160), two rows before the grid's last; a side shorter than a block keeps
// its first.
TEST(MotionLayout, InnerBlocksEndWhereABlockReachesPastTheEdge) {
  struct Case {
    uint32_t pixels, blksize, overlap, inner;
  };
  const Case cases[] = {{320, 16, 8, 39}, {180, 16, 8, 21}, {16, 16, 8, 1}, {24, 16, 8, 2},
                        {23, 16, 8, 1},   {10, 16, 8, 1},   {17, 12, 6, 1}, {1, 16, 8, 1}};
  for (const Case& c : cases) {
    const MotionCtx ctx = MotionCtx::for_search({c.blksize, c.overlap, 2, 1, {}}, c.pixels, 1, 1);
    EXPECT_EQ(inner_blocks(c.pixels, ctx, ctx.blocks_x), c.inner)
        << c.pixels << " pixels, blocks of " << c.blksize;
    EXPECT_LE(c.inner, ctx.blocks_x);
  }
}

TEST(MotionLayout, EachConfigurationKeepsItsBuffers) {
  const model::FrameShape hd{1920, 1080, 1, 1, 5};
  model::NlmParams base;
  base.temporal_radius = 2;

  // Own-grid confidence: a 240 x 135 grid of 16-pixel blocks every 8, one
  // level-0 plane per slot, no motion buffers.
  model::NlmParams confident = base;
  confident.hq = settings::HqParams{.sigma_override = 0.01f, .temporal_confidence = true};
  const MotionLayout c = MotionLayout::of(confident.services(), hd, 256);
  ASSERT_TRUE(c.confidence_ctx);
  EXPECT_EQ(c.confidence_ctx->blocks_x, 240u);
  EXPECT_EQ(c.confidence_ctx->blocks_y, 135u);
  EXPECT_EQ(c.confidence_ctx->blksize, 16u);
  EXPECT_EQ(c.confidence_pyramid, 5u * 1920u * 1080u * 4u);
  EXPECT_EQ(c.confidence_mv_scratch, 32400u * 8u);
  EXPECT_EQ(c.confidence_buf, 4u * 129792u);
  EXPECT_EQ(c.mv_field + c.pair_ring + c.pyramid_input + c.compensated_input, 0u);

  // Motion with a guide ring: guide pyramid and compensated guide ring too.
  model::NlmParams guided = base;
  guided.motion_compensation = settings::MotionCompensationMode::with(kFrontEnd);
  guided.prefilter = settings::PrefilterMode::bilateral(1.0f, 0.1f);
  const MotionLayout g = MotionLayout::of(guided.services(), hd, 256);
  EXPECT_EQ(g.pyramid_reference, g.pyramid_input);
  EXPECT_EQ(g.compensated_reference, g.compensated_input);
  EXPECT_EQ(g.compensated_input, 5u * 1920u * 1080u * 4u);
  EXPECT_EQ(g.confidence_buf, 0u);
  EXPECT_FALSE(g.chains);

  // Auto chains from r = 3 with a refinement radius of 2; Direct never.
  model::NlmParams wide = guided;
  wide.temporal_radius = 3;
  const MotionLayout w =
      MotionLayout::of(wide.services(), model::FrameShape{1920, 1080, 1, 1, 7}, 256);
  EXPECT_TRUE(w.chains);
  EXPECT_EQ(w.refine_radius, 2u);
  EXPECT_EQ(w.pair_ring, 12u * 259328u);
  wide.motion_compensation =
      settings::MotionCompensationMode::with({16, 8, 4, 2, settings::MotionEstimation::direct()});
  EXPECT_EQ(
      MotionLayout::of(wide.services(), model::FrameShape{1920, 1080, 1, 1, 7}, 256).pair_ring, 0u);

  // A spatial stream keeps none of them, whatever its settings.
  model::NlmParams spatial = guided;
  spatial.temporal_radius = 0;
  spatial.hq = confident.hq;
  const MotionLayout s =
      MotionLayout::of(spatial.services(), model::FrameShape{1920, 1080, 1, 1, 1}, 256);
  EXPECT_FALSE(s.mc_ctx || s.confidence_ctx);
  EXPECT_EQ(
      s.mv_field + s.pyramid_input + s.compensated_input + s.confidence_buf + s.confidence_pyramid,
      0u);
}

}  // namespace
}  // namespace lumivex::core::analysis::motion
