// The accumulators' bound where trajectory windows are clamped into the
// frame (kernels/collab/aggregate.hpp, beside accum_scale). A pass whose
// vectors all point past the top-left corner clamps every trajectory window
// onto the corner patch; one neighbour frame is flat at the clip's mean, so
// every group's match there is nearer than its spatial members and joins it.
// Every group of the frame then adds into the corner pixels of that frame's
// slot: 225 additions where the spatial search alone would bring at most 72,
// the count accum_scale was made for. On the Vulkan device, against the CPU
// model of the pass: the sums are the model's, and no pixel of any slot gets
// more additions than the stated bound of one pass. At a scale that carries
// the corner's weight sum past 2^31, the pair's sums wrap and the wide
// layout's stay the model's.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "kernels/collab/aggregate.hpp"
#include "kernels/collab/fused/collab_fused.hpp"
#include "lumivex-core/kernels/collab/fused/bound_check.hpp"
#include "lumivex-core/kernels/collab/fused/fused_pass.hpp"
#include "lumivex-core/kernels/collab/fused/whole_pass_reference.hpp"
#include "support/device.hpp"
#include "support/require.hpp"

namespace lumivex::test::kernels::collab::fused {
namespace {

namespace collab = core::kernels::collab;
using AccumBound = test::VulkanTest;

constexpr uint32_t kSide = 64;
// Past the frame: every window of every trajectory step clamps to corner 0.
constexpr int32_t kPast = 100;

PassShape corner_shape() {
  PassShape s;
  s.width = s.height = kSide;
  s.channels = s.lanes = 1;
  s.radius = 2;
  s.grid_frames = 4;
  // Radius 2: a reference in the corner still has the eight spatial members a
  // group needs to take the trajectory grid.
  s.spatial_radius = 2;
  s.refine = 2;
  s.blk_step = 8;
  s.blksize = 16;
  s.blocks_x = s.blocks_y = (kSide - 16) / 8 + 1;
  s.mv_stride = (s.blocks_x * s.blocks_y * 2 + 3) / 4 * 4;
  s.conf_stride = (s.blocks_x * s.blocks_y + 3) / 4 * 4;
  return s;
}

// Noise about 0.5 in every slot but the first neighbour's, which is flat at
// 0.5; every vector points past the corner, every block passes its gate.
PassTables corner_tables(const PassShape& s) {
  PassTables t;
  const uint32_t slots = 2 * s.radius + 1, pixels = s.width * s.height;
  std::mt19937 rng(61);
  std::normal_distribution<double> noise(0.5, 0.1);
  t.neighbour_slots.resize(2 * s.radius);
  for (uint32_t step = 0; step < 2 * s.radius; ++step) {
    t.neighbour_slots[step] = slot_of(step < s.radius ? step : step + 1, s.radius);
  }
  t.centre_slot = slot_of(s.radius, s.radius);
  t.ring.resize(size_t{slots} * pixels);
  for (uint32_t slot = 0; slot < slots; ++slot) {
    for (uint32_t p = 0; p < pixels; ++p) {
      t.ring[size_t{slot} * pixels + p] =
          slot == t.neighbour_slots[0] ? 0.5f : static_cast<float>(noise(rng));
    }
  }
  t.mv_field.assign(size_t{2 * s.radius} * s.mv_stride, -kPast);
  t.confidence.assign(size_t{2 * s.radius} * s.conf_stride, 1.0f);
  t.c_min = 0.5f;
  t.sigma = {0.04f};
  t.noise_curve.assign(16, 0.0f);
  const uint32_t cells = 2 * ((s.width + 15) / 16) * 2 * ((s.height + 15) / 16);
  t.strength_map.assign(cells, 1.0f);
  for (double v : model_dct_profile(0.0)) t.dct_profile.push_back(static_cast<float>(v));
  for (double v : model_kaiser(2.0)) t.kaiser.push_back(static_cast<float>(v));
  t.weight_scale = t.sigma[0] * t.sigma[0];
  t.accum_scale = model_accum_scale(s.spatial_radius, s.radius);
  return t;
}

TEST(AccumBoundTable, ReferencesInASpanFollowTheGridAndTheEdgeCorner) {
  // 64 wide: corners 0, 4, .., 56, all on the grid.
  EXPECT_EQ(collab::refs_in_span(64, 1), 1u);
  EXPECT_EQ(collab::refs_in_span(64, 4), 1u);
  EXPECT_EQ(collab::refs_in_span(64, 5), 2u);
  EXPECT_EQ(collab::refs_in_span(64, 12), 3u);
  EXPECT_EQ(collab::refs_in_span(64, 1000), 15u);
  // 17 wide: corners 0, 4, 8 and 9, the last two a pixel apart.
  EXPECT_EQ(collab::refs_in_span(17, 2), 2u);
  EXPECT_EQ(collab::refs_in_span(17, 10), 4u);
  EXPECT_EQ(collab::refs_in_span(8, 100), 1u);
  // Without vectors, the centre frame's bound is what accum_scale counts:
  // Q x Q references of 8 members, Q = ((2 R + 7) >> 2) + 1.
  for (uint32_t radius = 1; radius <= 16; ++radius) {
    const uint64_t q = ((2 * radius + 7) >> 2) + 1;
    EXPECT_EQ(collab::accum_pass_additions(1024, 1024, radius, 0, 0, 8), q * q * 8) << radius;
  }
}

TEST_F(AccumBound, WindowsClampedPastTheCornerGatherEveryGroupThereAndStayInTheBound) {
  const PassShape s = corner_shape();
  const PassTables t = corner_tables(s);
  const auto got = run_pass(client(), info_for(s), t);
  ASSERT_TRUE(got.has_value());
  const ModelPass want = model_pass(s, t);

  // The device's sums are the model's.
  ASSERT_EQ(got->wsum.size(), want.wsum.value.size());
  ASSERT_EQ(got->accum.size(), want.accum.value.size());
  BoundCheck accum, wsum;
  for (size_t i = 0; i < got->wsum.size(); ++i) {
    wsum.check(got->wsum[i], want.wsum.value[i], weight_bound(want.wsum, i),
               "wsum " + std::to_string(i));
    accum.check(got->accum[i], want.accum.value[i], value_bound(want.accum, i),
                "accum " + std::to_string(i));
  }
  wsum.expect_none("weight sums");
  accum.expect_none("accumulators");

  // Every group adds into the flat frame's corner pixels once.
  const uint32_t pixels = s.width * s.height;
  const uint32_t groups = core::kernels::collab::fused::refs_x_for(s.width) *
                          core::kernels::collab::fused::refs_y_for(s.height);
  ASSERT_EQ(groups, 225u);
  EXPECT_EQ(want.grid_groups, groups) << "every group takes its trajectory grid";
  const size_t corner = size_t{t.neighbour_slots[0]} * pixels + 3 * s.width + 3;
  EXPECT_EQ(want.wsum.count[corner], groups);
  const uint64_t spatial_reach =
      collab::accum_pass_additions(s.width, s.height, s.spatial_radius, 0, 0, 8);
  EXPECT_EQ(spatial_reach, 72u);
  EXPECT_GT(want.wsum.count[corner], spatial_reach);

  // No pixel of any slot gets more than one pass's bound: the centre frame's
  // with no vectors, a neighbour's with the fields' reach.
  const uint64_t centre_bound = spatial_reach;
  const uint64_t neighbour_bound = collab::accum_pass_additions(s.width, s.height, s.spatial_radius,
                                                                s.refine, kPast, 8 / s.grid_frames);
  for (uint32_t slot = 0; slot < 2 * s.radius + 1; ++slot) {
    const uint64_t bound = slot == t.centre_slot ? centre_bound : neighbour_bound;
    const auto first = want.wsum.count.begin() + size_t{slot} * pixels;
    const uint32_t most = *std::max_element(first, first + pixels);
    EXPECT_LE(most, bound) << "slot " << slot;
  }
}

TEST_F(AccumBound, PastThe32BitRangeThePairWrapsAndTheWideSumsStayTheModels) {
  // The corner pass with sums whose largest passes 2^31 while each
  // contribution stays within 32 bits: the pair's sums wrap there, the wide
  // layout's are the model's everywhere.
  if (!client().props().buffer_int64_atomics) {
    LMX_MISSING("the device offers no 64-bit atomics on buffers");
  }
  PassShape s = corner_shape();
  PassTables t = corner_tables(s);
  // Every windowed weight clamped to 1, so each of the corner's 225
  // additions adds 5 S: past 2^31 at S = 2^21, each within 32 bits.
  t.weight_scale = 1e20f;
  t.accum_scale = std::exp2(21.0f);
  const ModelPass want = model_pass(s, t);
  ASSERT_GT(*std::max_element(want.wsum.value.begin(), want.wsum.value.end()), std::exp2(31.0));

  for (const auto layout : {collab::AccumLayout::Pair, collab::AccumLayout::Wide}) {
    SCOPED_TRACE(std::string(collab::to_text(layout)));
    s.layout = layout;
    const auto got = run_pass(client(), info_for(s), t);
    ASSERT_TRUE(got.has_value());
    BoundCheck accum, wsum;
    for (size_t i = 0; i < got->wsum.size(); ++i) {
      wsum.check(static_cast<double>(got->wsum[i]), want.wsum.value[i], weight_bound(want.wsum, i),
                 "wsum " + std::to_string(i));
    }
    for (size_t i = 0; i < got->accum.size(); ++i) {
      accum.check(static_cast<double>(got->accum[i]), want.accum.value[i],
                  value_bound(want.accum, i), "accum " + std::to_string(i));
    }
    if (layout == collab::AccumLayout::Wide) {
      wsum.expect_none("weight sums");
      accum.expect_none("accumulators");
    } else {
      EXPECT_GT(wsum.count, 0u) << "the pair's weight sums wrap past 2^31";
    }
  }
}

}  // namespace
}  // namespace lumivex::test::kernels::collab::fused
