// Whole collab_fused passes against the double-precision model of
// whole_pass_reference, as the kernel registry runs them on every device: a noisy pan across a
// photograph, in one and three channels, at temporal radius 1 and 2, at spatial radii from 2 to the
// default 9 and the largest 16, on 48 x 32 and on a frame whose last reference
// column and row are moved onto its edge, with a noise curve whose clamp
// binds at both ends, a strength map of uneven cells in each of its modes, a
// DCT profile of correlated noise, a Kaiser window, the plain and the pooled
// threshold, motion fields with wrong vectors and gated blocks, the frames
// two away gated over a third of the frame. Every
// accumulator, every weight sum, every group weight and the normalised centre
// frame must match the model within the fixed-point rounding and the float
// error of the transforms; a decision the model reports as undecided widens
// the bound by the difference it makes, and the share of sums a near tie of
// the searches leaves unchecked stays small. On the same tables every form of
// the kernel leaves the same sums, bit for bit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "lumivex-core/kernels/collab/fused/bound_check.hpp"
#include "lumivex-core/kernels/collab/fused/fused_pass.hpp"
#include "lumivex-core/kernels/collab/fused/whole_pass_reference.hpp"
#include "lumivex-core/kernels/collab/reference_checks.hpp"
#include "support/device.hpp"
#include "support/stream_support.hpp"

namespace lumivex::test::kernels::collab::fused {
namespace {

constexpr uint32_t kWidth = 48, kHeight = 32;
constexpr int32_t kPanX = 2, kPanY = -1;

// The noise curve over the 16 brightness bins: steep steps between its bins,
// and values past the level's clamp (0.33 .. 3) on both sides in every pair
// of bins, so that every patch brightness meets the interpolation and both
// ends of the clamp are met.
constexpr float kNoiseCurve[16] = {0.2f,  3.5f, 0.15f, 3.3f, 0.25f, 3.6f, 0.2f,  3.4f,
                                   0.18f, 3.5f, 0.22f, 3.2f, 0.2f,  3.6f, 0.16f, 3.5f};

struct Case {
  const char* name;
  uint32_t channels, radius, spatial_radius, refine;
  bool pooled, warp_uniform;
  // Passes of one compiled kernel: (curve_valid, map_mode).
  std::vector<std::pair<uint32_t, uint32_t>> passes;
  core::kernels::collab::fused::DeviceForm form = core::kernels::collab::fused::DeviceForm::Direct;
  uint32_t width = kWidth, height = kHeight;
  // The accumulators' layout: packed as the CPU adapter's streams take it,
  // wide as streams whose sums can pass 32 bits do.
  core::kernels::collab::AccumLayout layout = core::kernels::collab::AccumLayout::Pair;
};

PassShape shape_of(const Case& c) {
  PassShape s;
  s.width = c.width;
  s.height = c.height;
  s.channels = c.channels;
  s.lanes = lanes_for(c.channels);
  s.radius = c.radius;
  s.grid_frames = c.radius == 1 ? 2 : 4;
  s.spatial_radius = c.spatial_radius;
  s.refine = c.refine;
  s.blk_step = 8;
  s.blksize = 16;
  s.blocks_x = (c.width - 16) / 8 + 1;
  s.blocks_y = (c.height - 16) / 8 + 1;
  // Fields start at 16-byte boundaries.
  s.mv_stride = (s.blocks_x * s.blocks_y * 2 + 3) / 4 * 4;
  s.conf_stride = (s.blocks_x * s.blocks_y + 3) / 4 * 4;
  s.pooled = c.pooled;
  s.warp_uniform = c.warp_uniform;
  s.layout = c.layout;
  return s;
}

// The window of 2r + 1 frames panned across the photograph, with float
// Gaussian noise of 10/255 (no rounding, so no two patches tie by accident),
// in ring slot order; a value in the spare fourth lane that no distance and
// no channel may read. The motion fields follow the pan, except for blocks
// whose vectors are wrong and blocks whose confidence is below c_min.
PassTables tables_for(const PassShape& s, const quality::Photo& photo) {
  PassTables t;
  const uint32_t slots = 2 * s.radius + 1, pixels = s.width * s.height;
  std::mt19937 rng(23 + s.channels * 10 + s.radius);
  std::normal_distribution<double> noise(0.0, 10.0 / 255.0);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  t.ring.assign(size_t{slots} * pixels * s.lanes, 0.0f);
  for (uint32_t q = 0; q < slots; ++q) {
    float* frame = t.ring.data() + size_t{slot_of(q, s.radius)} * pixels * s.lanes;
    for (uint32_t y = 0; y < s.height; ++y) {
      for (uint32_t x = 0; x < s.width; ++x) {
        const int32_t at = static_cast<int32_t>(q);
        const size_t px = 150 + x + kPanX * at, py = 210 + y + kPanY * at;
        const uint8_t* rgb = &photo.rgb[(py * photo.width + px) * 3];
        float* out = frame + (size_t{y} * s.width + x) * s.lanes;
        for (uint32_t c = 0; c < s.channels; ++c) {
          const double clean = s.channels == 1
                                   ? (0.299 * rgb[0] + 0.587 * rgb[1] + 0.114 * rgb[2]) / 255.0
                                   : rgb[c] / 255.0;
          out[c] = static_cast<float>(clean + noise(rng));
        }
        for (uint32_t c = s.channels; c < s.lanes; ++c) out[c] = 0.77f;
      }
    }
  }
  const uint32_t blocks = s.blocks_x * s.blocks_y;
  t.neighbour_slots.assign(2 * s.radius, 0);
  t.mv_field.assign(size_t{2 * s.radius} * s.mv_stride, 0);
  t.confidence.assign(size_t{2 * s.radius} * s.conf_stride, 0.0f);
  for (uint32_t step = 0; step < 2 * s.radius; ++step) {
    const uint32_t q = step < s.radius ? step : step + 1;
    t.neighbour_slots[step] = slot_of(q, s.radius);
    const int32_t o = static_cast<int32_t>(q) - static_cast<int32_t>(s.radius);
    for (uint32_t b = 0; b < blocks; ++b) {
      const bool wrong = unit(rng) < 0.2;
      t.mv_field[step * s.mv_stride + 2 * b] = -o * kPanX + (wrong ? 3 : 0);
      t.mv_field[step * s.mv_stride + 2 * b + 1] = -o * kPanY - (wrong ? 2 : 0);
      // The two left block columns never pass: seeds there find no match,
      // and their groups stay on the stack.
      // Frames two away never pass right of x = 24 either, as on a pan past
      // the search's reach: seeds there find two matches of three, and
      // their grids take a spatial member in the third's place.
      const bool far_dead = (o == 2 || o == -2) && b % s.blocks_x >= 3;
      const bool dead = b % s.blocks_x < 2 || far_dead;
      const auto drawn = static_cast<float>(unit(rng));  // drawn always: the rest stays put
      t.confidence[step * s.conf_stride + b] = dead ? 0.1f : drawn;
    }
  }
  t.c_min = 0.25f;
  const float sigmas[] = {0.045f, 0.032f, 0.052f};
  t.sigma.assign(s.lanes, 0.0f);
  for (uint32_t c = 0; c < s.channels; ++c) t.sigma[c] = s.channels == 1 ? 0.04f : sigmas[c];
  t.noise_curve.assign(std::begin(kNoiseCurve), std::end(kNoiseCurve));
  const uint32_t cols = 2 * ((s.width + 15) / 16), rows = 2 * ((s.height + 15) / 16);
  for (uint32_t i = 0; i < cols * rows; ++i) {
    t.strength_map.push_back(static_cast<float>(0.45 + 1.65 * unit(rng)));
  }
  for (double v : model_dct_profile(0.5)) t.dct_profile.push_back(static_cast<float>(v));
  for (double v : model_kaiser(3.5)) t.kaiser.push_back(static_cast<float>(v));
  t.centre_slot = slot_of(s.radius, s.radius);
  t.lambda_ht = 2.7f;
  const float top = *std::max_element(t.dct_profile.begin(), t.dct_profile.end());
  t.weight_scale = t.sigma[0] * t.sigma[0] * top * top;
  t.accum_scale = model_accum_scale(s.spatial_radius, s.radius);
  t.pool_ratio = 0.58201063f;
  return t;
}

void compare(const PassShape& s, const PassTables& t, const PassOutput& got, const ModelPass& want,
             const std::string& what) {
  ASSERT_EQ(got.accum.size(), want.accum.value.size()) << what;
  ASSERT_EQ(got.wsum.size(), want.wsum.value.size()) << what;
  BoundCheck accum, wsum, weights, centre;
  uint64_t reached = 0, unchecked = 0;
  for (size_t i = 0; i < got.accum.size(); ++i) {
    accum.check(got.accum[i], want.accum.value[i], value_bound(want.accum, i),
                "accum " + std::to_string(i));
    reached += want.accum.count[i] > 0 ? 1 : 0;
    unchecked += std::isinf(want.accum.slack[i]) ? 1 : 0;
  }
  for (size_t i = 0; i < got.wsum.size(); ++i) {
    wsum.check(got.wsum[i], want.wsum.value[i], weight_bound(want.wsum, i),
               "wsum " + std::to_string(i));
  }
  for (size_t i = 0; i < want.group_weight.size(); ++i) {
    weights.check(got.group_weight[i], want.group_weight[i],
                  1e-4 * want.group_weight[i] + want.group_weight_slack[i],
                  "group weight " + std::to_string(i));
  }
  const ModelFrame frame = model_normalise(want.accum, want.wsum, t.centre_slot, s.width * s.height,
                                           s.lanes, s.channels);
  for (size_t i = 0; i < frame.value.size(); ++i) {
    centre.check(
        got.centre[i], frame.value[i], frame.bound[i],
        "centre pixel " + std::to_string(i / s.lanes) + " lane " + std::to_string(i % s.lanes));
  }
  accum.expect_none(what + ", accumulators");
  wsum.expect_none(what + ", weight sums");
  weights.expect_none(what + ", group weights");
  centre.expect_none(what + ", normalised centre frame");
  EXPECT_LE(unchecked, reached / 5) << what << ": near ties leave too many sums unchecked";
  std::printf(
      "%s: %u groups, %u on a grid (%u filled), %u undecided coefficients, %u groups unchecked "
      "(%llu of %llu sums), %u levels raised and %u lowered by the clamp; bounds used up to "
      "%.2f (sums), %.2f (frame)\n",
      what.c_str(), want.groups, want.grid_groups, want.filled_grid_groups,
      want.undecided_coefficients, want.unchecked_groups,
      static_cast<unsigned long long>(unchecked), static_cast<unsigned long long>(reached),
      want.level_raised, want.level_lowered, std::max(accum.used, wsum.used), centre.used);
}

void matches_the_model(gpu::GpuClient& client, const Case& c) {
  const auto photo = load_kodak("kodim05.ppm");
  if (!photo) LMX_MISSING("the Kodak photographs of LUMIVEX_TEST_DATA are missing");
  const PassShape shape = shape_of(c);
  PassTables tables = tables_for(shape, *photo);
  const auto info = info_for(shape);
  uint32_t grid_groups = 0, filled_groups = 0, stack_groups = 0, raised = 0, lowered = 0;
  for (const auto& [curve_valid, map_mode] : c.passes) {
    tables.curve_valid = curve_valid;
    tables.map_mode = map_mode;
    const std::string what = std::string(c.name) + " curve " + std::to_string(curve_valid) +
                             " map " + std::to_string(map_mode);
    const auto got = run_pass(client, info, tables, 0, c.form);
    ASSERT_TRUE(got.has_value()) << what;
    const ModelPass want = model_pass(shape, tables);
    compare(shape, tables, *got, want, what);
    grid_groups += want.grid_groups;
    filled_groups += want.filled_grid_groups;
    stack_groups += want.groups - want.grid_groups;
    if (curve_valid != 0) {
      raised += want.level_raised;
      lowered += want.level_lowered;
    }
  }
  // The input reaches both group shapes, grids with members the frames did
  // not give, and both ends of the level's clamp.
  EXPECT_GT(grid_groups, 0u);
  EXPECT_GT(filled_groups, 0u);
  EXPECT_GT(stack_groups, 0u);
  EXPECT_GT(raised, 0u);
  EXPECT_GT(lowered, 0u);
}

// The form a GPU runs and the CPU adapter's, on the model's tables, as the
// registry runs this in each form and compares what each leaves: with wrong
// vectors among right ones the windows of a trajectory step overlap, hold one
// another or lie apart, and gated blocks give none; the members scattered by
// a loop and by written-out adds; rows of corners that fill whole chunks of
// eight and leave a tail of 3, 5, 7 or 1 (radius 9, refine 2, refine 3, radius
// and refine 4, whose window turns a block and back). The same sums, bit for
// bit.
void the_forms_leave_the_same_sums(gpu::GpuClient& client, FormRun& run) {
  const auto photo = load_kodak("kodim05.ppm");
  if (!photo) LMX_MISSING("the Kodak photographs of LUMIVEX_TEST_DATA are missing");
  const Case cases[] = {{"luma_r2_pooled_radius_9", 1, 2, 9, 2, true, false, {}},
                        {"yuv_r1_plain_refine_3", 3, 1, 3, 3, false, false, {}},
                        {"luma_r1_plain_radius_4_refine_4", 1, 1, 4, 4, false, false, {}}};
  for (const Case& c : cases) {
    const PassShape shape = shape_of(c);
    PassTables tables = tables_for(shape, *photo);
    tables.curve_valid = 1;
    tables.map_mode = 1;
    const auto got = run_pass(client, info_for(shape), tables, 0, run.form);
    ASSERT_TRUE(got.has_value()) << c.name;
    run.keep(std::string(c.name) + ": accum", got->accum);
    run.keep(std::string(c.name) + ": wsum", got->wsum);
    run.keep(std::string(c.name) + ": group weights", got->group_weight);
  }
}

// One compiled kernel per case; its passes change only run-time values.
const Case kCases[] = {Case{"luma_r1_plain", 1, 1, 2, 1, false, false, {{1, 1}, {0, 2}, {1, 0}}},
                       Case{"yuv_r2_pooled", 3, 2, 2, 2, true, false, {{1, 2}, {0, 1}}},
                       Case{"yuv_r1_plain", 3, 1, 3, 2, false, false, {{1, 0}, {0, 2}}},
                       Case{"luma_r2_pooled_counted", 1, 2, 2, 1, true, true, {{1, 1}, {0, 2}}},
                       Case{"yuv_r2_pooled_register_windows_packed",
                            3,
                            2,
                            2,
                            2,
                            true,
                            false,
                            {{1, 2}, {0, 1}},
                            core::kernels::collab::fused::DeviceForm::FewerReads,
                            kWidth,
                            kHeight,
                            core::kernels::collab::AccumLayout::Packed},
                       Case{"yuv_r1_plain_wide",
                            3,
                            1,
                            3,
                            2,
                            false,
                            false,
                            {{1, 0}, {0, 2}},
                            core::kernels::collab::fused::DeviceForm::Direct,
                            kWidth,
                            kHeight,
                            core::kernels::collab::AccumLayout::Wide},
                       // The default spatial radius and the largest; a frame whose
                       // last reference column and row sit on its edge, closer
                       // than 4 to the one before, with windows that reach past
                       // the frame on one side only.
                       Case{"luma_r1_plain_radius_9", 1, 1, 9, 2, false, false, {{1, 1}, {0, 2}}},
                       Case{"yuv_r2_pooled_radius_16_edge_references",
                            3,
                            2,
                            16,
                            2,
                            true,
                            false,
                            {{1, 2}, {0, 1}},
                            core::kernels::collab::fused::DeviceForm::Direct,
                            74,
                            54},
                       Case{"luma_r1_pooled_radius_16_edge_references_register_windows_packed",
                            1,
                            1,
                            16,
                            1,
                            true,
                            false,
                            {{1, 1}, {0, 2}},
                            core::kernels::collab::fused::DeviceForm::FewerReads,
                            74,
                            54,
                            core::kernels::collab::AccumLayout::Packed}};

}  // namespace

// A check of each case, so that the cases, each a compiled kernel and many
// passes, are tests of their own.
std::vector<ReferenceCheck> collab_fused_checks() {
  std::vector<ReferenceCheck> out;
  for (const Case& c : kCases) {
    out.push_back({"MatchesTheModel_" + std::string(c.name),
                   [&c](gpu::GpuClient& client) { matches_the_model(client, c); }});
  }
  out.push_back({"TheFormsLeaveTheSameSums", the_forms_leave_the_same_sums});
  return out;
}

}  // namespace lumivex::test::kernels::collab::fused
