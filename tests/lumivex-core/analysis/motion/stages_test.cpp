// The motion stages of a stream without a device, on buffers that only have
// sizes, through the recording launcher: the order of the launches of a
// pushed frame and of an output frame, the slots, fields, chain starts and
// thresholds they get, the confidence arguments of each pair, the kernels a
// stream compiles when it is built, and slot offsets past 32 bits.
#include "analysis/motion/stages.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "lumivex-core/analysis/motion/recording_launcher.hpp"
#include "model/frame_shape.hpp"
#include "model/nlm_params.hpp"

namespace lumivex::core::analysis::motion {
namespace {

using test::analysis::motion::RecordingLauncher;
using test::analysis::motion::sized_buffer;
using Names = std::vector<std::string>;

constexpr uint64_t kAlignment = 64;

MotionStages fake_stages(const model::NlmParams& p, const model::FrameShape& shape,
                         uint32_t chain_reach = 0) {
  const MotionLayout layout = MotionLayout::of(p.services(), shape, kAlignment);
  const auto maybe = [](uint64_t bytes) { return bytes ? sized_buffer(bytes) : gpu::GpuBuffer{}; };
  MotionBuffers b;
  b.mv_field = maybe(layout.mv_field);
  b.pair_ring = maybe(layout.pair_ring);
  b.pyramid_input = maybe(layout.pyramid_input);
  b.pyramid_reference = maybe(layout.pyramid_reference);
  b.compensated_input = maybe(layout.compensated_input);
  b.compensated_reference = maybe(layout.compensated_reference);
  b.confidence_buf = maybe(layout.confidence_buf);
  b.confidence_pyramid = maybe(layout.confidence_pyramid);
  b.confidence_mv_scratch = maybe(layout.confidence_mv_scratch);
  const uint64_t ring = shape.ring_floats() * 4;
  StreamRings rings{shape, sized_buffer(ring),
                    p.prefilter.needs_guide() ? sized_buffer(ring) : gpu::GpuBuffer{},
                    sized_buffer(4)};
  auto stages = MotionStages::assemble(p.services(), layout, b, rings,
                                       chain_reach == 0 ? p.temporal_radius : chain_reach);
  EXPECT_TRUE(stages) << stages.error().chain();
  return stages ? std::move(*stages) : MotionStages();
}

model::NlmParams motion_params(uint32_t r, settings::MotionEstimation estimation) {
  model::NlmParams p;
  p.temporal_radius = r;
  p.motion_compensation = settings::MotionCompensationMode::with({16, 8, 4, 2, estimation});
  return p;
}

model::RingWindow full_window(uint32_t r, uint64_t frame_count) {
  model::RingWindow w;
  w.radius = r;
  w.frame_count = frame_count;
  w.window_fill = 2 * r + 1;
  return w;
}

TEST(MotionStages, DirectEstimatesWarpBothRingsNeighbourByNeighbour) {
  model::NlmParams p = motion_params(2, settings::MotionEstimation::automatic());
  p.prefilter = settings::PrefilterMode::bilateral(1.0f, 0.1f);
  p.hq =
      settings::HqParams{.sigma_override = 0.02f, .temporal_confidence = true, .thsad_scale = 2.0f};
  const model::FrameShape shape{64, 40, 1, 1, 5};
  const MotionStages stages = fake_stages(p, shape);
  RecordingLauncher launcher(kAlignment);
  const model::RingWindow window = full_window(2, 7);  // centre in slot (7 + 2) mod 5 = 4
  ASSERT_TRUE(stages.run_motion_stage(launcher, window, 0.02f));
  Names want = {"gpu_copy", "gpu_copy"};
  for (int i = 0; i < 4; ++i) {
    want.insert(want.end(), {"nlm_mc_block_match_coarse", "nlm_mc_block_match_fine", "nlm_mc_warp",
                             "nlm_mc_warp"});
  }
  ASSERT_EQ(launcher.kernels(), want);
  const auto& l = launcher.launches();
  // Both centre copies write slot 4.
  EXPECT_EQ(l[0].uint_scalar(1), 4u * 64u * 40u);
  const MotionCtx& ctx = *stages.layout().mc_ctx;
  // d = -2, -1, 1, 2 sit in slots 2, 3, 0, 1 and own fields 0 .. 3.
  const uint32_t slots[] = {2, 3, 0, 1};
  for (uint32_t k = 0; k < 4; ++k) {
    SCOPED_TRACE("field " + std::to_string(k));
    const auto& fine = l[2 + 4 * k + 1];
    EXPECT_EQ(fine.offset(1), pyramid_slot_byte_offset(64, 40, 5, 0, slots[k], kAlignment));
    EXPECT_EQ(fine.offset(2), k * ctx.mv_field_stride());
    EXPECT_EQ(fine.offset(3), k * ctx.confidence_stride());
    // Searched on guide frames, which keep noise where the prefilter found no
    // match: the input's floor (0.02 x 2 x 16^2 / sqrt(pi)); thsad = 2 x
    // 16^2 x 0.02.
    EXPECT_EQ(std::get<float>(fine.scalars[0]), 0.02f * 2.0f * 256.0f / 1.7724539f);
    EXPECT_EQ(std::get<float>(fine.scalars[1]), 2.0f * 256.0f * 0.02f);
    for (int warp : {2, 3}) {
      EXPECT_EQ(l[2 + 4 * k + warp].uint_scalar(0), slots[k]);
      EXPECT_EQ(l[2 + 4 * k + warp].offset(2), k * ctx.mv_field_stride());
    }
    EXPECT_NE(l[2 + 4 * k + 2].bindings[1].buffer.impl(),
              l[2 + 4 * k + 3].bindings[1].buffer.impl());
  }
}

// A neighbour the main pass does not count (a repeat padding the clip) gets
// no search, warp or confidence; the others keep their slots and fields, as
// if every neighbour were there.
TEST(MotionStages, NeighboursTheMainPassDoesNotCountAreNeitherSearchedNorWarped) {
  struct Case {
    const char* name;
    uint32_t r;
    settings::MotionEstimation estimation;
    std::vector<int32_t> left_out;  // window positions
    size_t launches_a_neighbour;
  };
  const Case cases[] = {
      {"direct, the clip's start", 2, settings::MotionEstimation::automatic(), {0, 1}, 3},
      {"direct, the clip's end", 2, settings::MotionEstimation::automatic(), {4}, 3},
      {"chained, the clip's end", 3, settings::MotionEstimation::automatic(), {5, 6}, 3},
      {"every neighbour counts", 2, settings::MotionEstimation::automatic(), {}, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const model::FrameShape shape{64, 40, 1, 1, 2 * c.r + 1};
    const MotionStages stages = fake_stages(motion_params(c.r, c.estimation), shape);
    const model::RingWindow window = full_window(c.r, 9);
    RecordingLauncher all(kAlignment);
    ASSERT_TRUE(stages.run_motion_stage(all, window, 0.02f));
    RecordingLauncher some(kAlignment);
    const auto counted = [&](int32_t position) {
      return std::ranges::find(c.left_out, position) == c.left_out.end();
    };
    ASSERT_TRUE(stages.run_motion_stage(some, window, 0.02f, counted));
    // The centre copy, then each counted neighbour's launches, as the run
    // over every neighbour made them.
    const size_t copies = all.launches().size() - 2 * c.r * c.launches_a_neighbour;
    std::vector<size_t> kept;
    for (size_t i = 0; i < copies; ++i) kept.push_back(i);
    size_t n = 0;
    for (int32_t d = -static_cast<int32_t>(c.r); d <= static_cast<int32_t>(c.r); ++d) {
      if (d == 0) continue;
      if (counted(static_cast<int32_t>(c.r) + d)) {
        for (size_t i = 0; i < c.launches_a_neighbour; ++i) {
          kept.push_back(copies + n * c.launches_a_neighbour + i);
        }
      }
      ++n;
    }
    ASSERT_EQ(some.launches().size(), kept.size());
    for (size_t i = 0; i < kept.size(); ++i) {
      const auto& want = all.launches()[kept[i]];
      const auto& got = some.launches()[i];
      EXPECT_EQ(got.kernel, want.kernel) << i;
      for (size_t b = 0; b < want.bindings.size(); ++b) EXPECT_EQ(got.offset(b), want.offset(b));
      EXPECT_EQ(got.scalars, want.scalars) << i;
    }
  }
  // The own grid's confidence leaves out the same neighbours.
  model::NlmParams p;
  p.temporal_radius = 2;
  p.hq = settings::HqParams{.sigma_override = 0.01f, .temporal_confidence = true};
  const MotionStages grid = fake_stages(p, model::FrameShape{64, 40, 1, 1, 5});
  RecordingLauncher launcher(kAlignment);
  ASSERT_TRUE(grid.run_confidence_stage(launcher, full_window(2, 5), 0.01f,
                                        [](int32_t position) { return position != 0; }));
  ASSERT_EQ(launcher.launches().size(), 3u);
  const MotionCtx& ctx = *grid.layout().confidence_ctx;
  for (uint32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(launcher.launches()[i].offset(3), (i + 1) * ctx.confidence_stride());
  }
}

// A slot's first element as the kernels' 32-bit offset: the last that fits
// passes, one slot further is a broken invariant, never a wrapped offset.
TEST(SlotOffset, FitsThirtyTwoBitsOrIsABrokenInvariant) {
  EXPECT_EQ(model::slot_offset(16, 268435455), 4294967280u);
  EXPECT_EQ(model::slot_offset(1, 4294967295), 4294967295u);
  EXPECT_EQ(model::slot_offset(0, uint64_t{1} << 40), 0u);
  for (auto [slot, per_slot] :
       {std::pair<uint64_t, uint64_t>{16, 268435456}, {2, 2147483648}, {1, 4294967296}}) {
    SCOPED_TRACE(testing::Message() << slot << " x " << per_slot);
    auto past = model::slot_offset(slot, per_slot);
    ASSERT_FALSE(past);
    EXPECT_TRUE(past.error().is_unrecoverable());
    EXPECT_NE(past.error().message().find("past the 32-bit offsets"), std::string::npos);
  }
}

// The centre copy of a ring whose last slot starts at 2^32 elements fails its
// frame instead of copying slot 0 through a wrapped offset.
TEST(MotionStages, ACentreCopyPastThirtyTwoBitsFailsItsFrame) {
  const model::NlmParams p = motion_params(8, settings::MotionEstimation::direct());
  const MotionStages stages = fake_stages(p, model::FrameShape{16384, 16384, 1, 1, 17});
  RecordingLauncher launcher(kAlignment);
  // Count 25: the centre is frame 33, in slot (25 + 8) mod 17 = 16.
  auto copied = stages.run_motion_stage(launcher, full_window(8, 25), 0.0f);
  ASSERT_FALSE(copied);
  EXPECT_TRUE(copied.error().is_unrecoverable()) << copied.error().chain();
  EXPECT_NE(copied.error().chain().find("centre copy"), std::string::npos)
      << copied.error().chain();
  EXPECT_TRUE(launcher.launches().empty());
}

TEST(MotionStages, ChainedEstimatesComposeFromThePairNextToTheCentre) {
  // r = 3, Auto: chained, refined by 2. Count 13: the centre is frame 9, the
  // forward walks start at pair slot 4, the backward ones at 3.
  const model::NlmParams p = motion_params(3, settings::MotionEstimation::automatic());
  const MotionStages stages = fake_stages(p, model::FrameShape{64, 40, 1, 1, 7});
  RecordingLauncher launcher(kAlignment);
  ASSERT_TRUE(stages.run_motion_stage(launcher, full_window(3, 13), 0.0f));
  const auto& l = launcher.launches();
  ASSERT_EQ(l.size(), 1u + 6u * 3u);
  const int32_t ds[] = {-3, -2, -1, 1, 2, 3};
  for (uint32_t k = 0; k < 6; ++k) {
    SCOPED_TRACE("d = " + std::to_string(ds[k]));
    const auto& compose = l[1 + 3 * k];
    ASSERT_EQ(compose.kernel, "nlm_mc_chain_compose");
    EXPECT_EQ(compose.uint_scalar(0), ds[k] < 0 ? 3u : 4u);
    EXPECT_EQ(compose.consts.at("FORWARD"), ds[k] > 0 ? 1 : 0);
    EXPECT_EQ(compose.consts.at("STEPS"), std::abs(ds[k]));
    EXPECT_EQ(compose.consts.at("PAIR_RING_SLOTS"), 6);
    const auto& refine = l[2 + 3 * k];
    EXPECT_EQ(refine.kernel, "nlm_mc_block_match_fine");
    EXPECT_EQ(refine.consts.at("SEARCH_RADIUS"), 2);
    EXPECT_EQ(refine.uint_scalar(2), 1u);
    EXPECT_EQ(refine.offset(2), compose.offset(1));
    EXPECT_EQ(l[3 + 3 * k].kernel, "nlm_mc_warp");
  }
}

TEST(MotionStages, PushedFramesBuildPyramidsAndMeasureTheNewestPair) {
  model::NlmParams p = motion_params(3, settings::MotionEstimation::chained(1));
  p.prefilter = settings::PrefilterMode::bilateral(1.0f, 0.1f);
  const MotionStages stages = fake_stages(p, model::FrameShape{64, 40, 1, 1, 7});
  RecordingLauncher launcher(kAlignment);
  ASSERT_TRUE(stages.build_pyramids_for_slot(launcher, 6));
  EXPECT_EQ(launcher.kernels(), (Names{"nlm_mc_extract_luma", "nlm_mc_downscale",
                                       "nlm_mc_extract_luma", "nlm_mc_downscale"}));
  EXPECT_NE(launcher.launches()[0].bindings[0].buffer.impl(),
            launcher.launches()[2].bindings[0].buffer.impl());
  launcher.clear();
  // The first frame closes no pair.
  ASSERT_TRUE(stages.analyse_adjacent_pair(launcher, 0, 0));
  EXPECT_TRUE(launcher.launches().empty());
  // Frame 11 in slot 4 closes the pair (10, 11): pair slot 5, older slot 3,
  // searched on the guide pyramid.
  ASSERT_TRUE(stages.analyse_adjacent_pair(launcher, 11, 4));
  const auto& l = launcher.launches();
  ASSERT_EQ(l.size(), 4u);
  const MotionCtx& ctx = *stages.layout().mc_ctx;
  EXPECT_EQ(l[1].offset(2), 10 * ctx.mv_field_stride());
  EXPECT_EQ(l[1].offset(0), pyramid_slot_byte_offset(64, 40, 7, 0, 3, kAlignment));
  EXPECT_EQ(l[1].bindings[0].buffer.impl(), stages.buffers().pyramid_reference.impl());
  launcher.clear();
  // A repeated frame 2 clears pair slot 2.
  ASSERT_TRUE(stages.zero_adjacent_pair(launcher, 2));
  ASSERT_EQ(launcher.kernels(), (Names{"nlm_mc_pair_zero", "nlm_mc_pair_zero"}));
  EXPECT_EQ(launcher.launches()[0].offset(0), 4 * ctx.mv_field_stride());
}

TEST(MotionStages, OwnGridConfidenceUsesTheFullNoiseLevel) {
  model::NlmParams p;
  p.temporal_radius = 2;
  p.prefilter = settings::PrefilterMode::bilateral(1.0f, 0.1f);
  p.hq = settings::HqParams{.sigma_override = 0.01f, .temporal_confidence = true};
  const MotionStages stages = fake_stages(p, model::FrameShape{64, 40, 1, 1, 5});
  RecordingLauncher launcher(kAlignment);
  ASSERT_TRUE(stages.run_motion_stage(launcher, full_window(2, 5), 0.01f));
  ASSERT_TRUE(stages.build_pyramids_for_slot(launcher, 1));
  EXPECT_TRUE(launcher.launches().empty());
  ASSERT_TRUE(stages.build_confidence_pyramid_for_slot(launcher, 1));
  EXPECT_EQ(launcher.kernels(), (Names{"nlm_mc_extract_luma"}));
  launcher.clear();
  ASSERT_TRUE(stages.run_confidence_stage(launcher, full_window(2, 5), 0.01f));
  ASSERT_EQ(launcher.launches().size(), 4u);
  const MotionCtx& grid = *stages.layout().confidence_ctx;
  for (uint32_t k = 0; k < 4; ++k) {
    const auto& fine = launcher.launches()[k];
    EXPECT_EQ(fine.offset(3), k * grid.confidence_stride());
    EXPECT_NEAR(std::get<float>(fine.scalars[0]), 2.88865f, 1e-5f);
    EXPECT_EQ(std::get<float>(fine.scalars[1]), 5.12f);
  }
  // Pairs dt = -1 and -2 weigh fields (1, 2) and (0, 3).
  for (int32_t dt : {-1, -2}) {
    const analysis::motion::PairConfidence c = stages.confidence_pair_args(dt);
    EXPECT_TRUE(c.use_confidence);
    EXPECT_EQ(c.conf_fwd.offset, static_cast<uint64_t>(2 + dt) * grid.confidence_stride());
    EXPECT_EQ(c.conf_bwd.offset, static_cast<uint64_t>(1 - dt) * grid.confidence_stride());
    EXPECT_EQ(c.conf_fwd.size, grid.blocks() * 4);
    EXPECT_EQ(c.step, 8u);
    EXPECT_EQ(c.blocks_x, 8u);
    EXPECT_EQ(c.blocks_y, 5u);
    // The last column and row of blocks reach past the 64 x 40 frame.
    EXPECT_EQ(c.inner_x, 7u);
    EXPECT_EQ(c.inner_y, 4u);
  }
  // Without confidence both fields are the one-float placeholder.
  model::NlmParams plain = p;
  plain.hq.reset();
  const analysis::motion::PairConfidence none =
      fake_stages(plain, model::FrameShape{64, 40, 1, 1, 5}).confidence_pair_args(-1);
  EXPECT_FALSE(none.use_confidence);
  EXPECT_EQ(none.conf_fwd.size, 4u);
  EXPECT_EQ(none.conf_fwd.buffer.impl(), none.conf_bwd.buffer.impl());
}

TEST(MotionStages, StreamsCompileEveryVariantTheirStagesLaunch) {
  const model::FrameShape shape{64, 40, 1, 1, 5};
  // Direct: extraction, one downscale, coarse, warp, centre copy, fine.
  EXPECT_EQ(fake_stages(motion_params(2, settings::MotionEstimation::automatic()), shape)
                .kernel_specs()
                .size(),
            6u);
  // Chained r = 3: two fine searches, clearing and 3 + 3 walks; a window whose
  // centre may sit at either end walks up to 2r either way.
  const auto chained = motion_params(3, settings::MotionEstimation::automatic());
  EXPECT_EQ(fake_stages(chained, model::FrameShape{64, 40, 1, 1, 7}).kernel_specs().size(), 14u);
  EXPECT_EQ(fake_stages(chained, model::FrameShape{64, 40, 1, 1, 7}, 6).kernel_specs().size(), 20u);
  model::NlmParams confident;
  confident.temporal_radius = 1;
  confident.hq = settings::HqParams{.sigma_override = 0.01f, .temporal_confidence = true};
  EXPECT_EQ(fake_stages(confident, model::FrameShape{64, 40, 1, 1, 3}).kernel_specs().size(), 2u);
  model::NlmParams none;
  EXPECT_TRUE(fake_stages(none, model::FrameShape{64, 40, 1, 1, 1}).kernel_specs().empty());
}

}  // namespace
}  // namespace lumivex::core::analysis::motion
