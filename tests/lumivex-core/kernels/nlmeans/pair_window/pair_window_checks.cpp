// nlm_fused_pair_accumulate_window and its guide form against the CPU
// reference, as the kernel registry runs them on every device, in both forms of the window (a loop,
// and written out where it compiles quickly) and in both shapes of the body (tiles, and lanes where
// the device runs eight-lane groups): frames smaller than a block, widths that are no multiple of
// it, width 1, patch radius 0, search radius 0, with and without motion confidence, a padding
// repeat on either side weighed 0; the guide form equals the plain one when the guide is the input;
// the forms and the shapes agree bit for bit, on noisy input too; flat frames weigh every candidate
// exactly 1; only in-frame pixels are written.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "kernels/nlmeans/nlm_fused_pair_window.hpp"
#include "lumivex-core/kernels/nlmeans/pair_window/pair_reference.hpp"
#include "lumivex-core/kernels/nlmeans/pair_window/reference_checks.hpp"
#include "lumivex-core/kernels/nlmeans/window_runs.hpp"
#include "support/device.hpp"
#include "support/window_case.hpp"

namespace lumivex::test::kernels::nlmeans::pair_window {
namespace {

namespace k = core::kernels::nlmeans;
using test::expect_same_floats;
using test::read_back;
using test::upload;

using PairCase = test::WindowCase;

Geometry geometry_of(const PairCase& c) {
  return {c.n, c.width, c.height, c.channels, c.patch_radius, c.search_radius};
}

// A four-slot ring with different content in every slot; the centre, the
// forward and the backward frame are slots 2, 0 and 3, slot 1 holds values
// the kernel must not read. A spare fourth lane holds 0.
constexpr Slots kSlots{2, 0, 3};

std::vector<float> ring_of(const PairCase& c, uint32_t seed) {
  return test::window_ring(c, 4, seed);
}

// Blocks of 4 pixels, the count rounded down so the last column and row of
// pixels fall past the last whole block, and the last column and row of
// blocks (where there are two or more) past the inner ones, as blocks that
// reach past the frame's edge are; values 0 to 1 by block.
struct ConfidenceFields {
  uint32_t step = 4, blocks_x = 1, blocks_y = 1, inner_x = 1, inner_y = 1;
  std::vector<float> fwd, bwd;
};

ConfidenceFields confidence_of(const PairCase& c) {
  ConfidenceFields f;
  f.blocks_x = std::max<uint32_t>(1, c.width / f.step);
  f.blocks_y = std::max<uint32_t>(1, c.height / f.step);
  f.inner_x = std::max<uint32_t>(1, f.blocks_x - 1);
  f.inner_y = std::max<uint32_t>(1, f.blocks_y - 1);
  const size_t blocks = size_t{f.blocks_x} * f.blocks_y;
  for (size_t b = 0; b < blocks; ++b) {
    f.fwd.push_back(static_cast<float>(b % 5) * 0.25f);
    f.bwd.push_back(1.0f - static_cast<float>(b % 3) * 0.5f);
  }
  return f;
}

using core::kernels::DeviceForm;
using k::FusedForm;
using k::WindowForm;

// Frames smaller than a block, widths that are no multiple of it, width 1,
// patch radius 0, search radius 0, every lane count; and a frame with
// workgroups whose patches all lie inside it (72 x 26), which skip the edge
// tests, beside the edge's groups, which take them.
const std::vector<PairCase> kCases = {{20, 5, 1, 1, 1, 1},  {33, 9, 4, 3, 1, 2}, {3, 3, 2, 2, 2, 1},
                                      {1, 7, 1, 1, 1, 2},   {9, 3, 1, 1, 0, 1},  {5, 4, 4, 3, 1, 0},
                                      {35, 10, 2, 2, 3, 1}, {72, 26, 1, 1, 1, 2}};

// Runs of the pair window on one client.
struct PairKernel {
  gpu::GpuClient& client;
  static constexpr float kH2InvNorm = 6.0f;
  static constexpr float kNoiseOffset = 0.0625f;

  // The plain kernel, or the guide form when `guide` is given; with
  // confidence when `conf` is given; in the given form of the window; with
  // `split`, as a launch over the inner workgroups and one over the edge ones.
  Accumulators run(const PairCase& c, FusedForm form, const std::vector<float>& ring,
                   const std::vector<float>* guide, const ConfidenceFields* conf, Keep keep = {},
                   bool split = false) {
    auto input = upload(client, ring);
    const test::DeviceAccumulators d =
        test::upload_accumulators(client, test::preloaded_accumulators(c));
    // Without confidence the fields hold NaN: a kernel that read them would
    // show it.
    auto conf_fwd = upload(client, conf ? conf->fwd : std::vector<float>{NAN});
    auto conf_bwd = upload(client, conf ? conf->bwd : std::vector<float>{NAN});
    k::NlmFusedPairAccumulateWindowInfo info{.n = c.n,
                                             .use_confidence = conf != nullptr,
                                             .width = c.width,
                                             .height = c.height,
                                             .channels = c.channels,
                                             .patch_radius = c.patch_radius,
                                             .search_radius = c.search_radius};
    if (conf != nullptr) {
      info.step = conf->step;
      info.blocks_x = conf->blocks_x;
      info.blocks_y = conf->blocks_y;
      info.inner_x = conf->inner_x;
      info.inner_y = conf->inner_y;
    }
    const std::vector<k::PairGroups> launches =
        split ? std::vector{k::PairGroups::Inner, k::PairGroups::Edge}
              : std::vector{k::PairGroups::All};
    auto reference = upload(client, guide != nullptr ? *guide : std::vector<float>{0.0f});
    for (const k::PairGroups groups : launches) {
      info.groups = groups;
      auto ref = info;
      ref.use_reference = true;
      const k::NlmFusedPairAccumulateWindowInfo& record = guide == nullptr ? info : ref;
      auto spec = kernel_spec(record, form);
      EXPECT_TRUE(spec.has_value()) << spec.error().chain();
      auto kernel = client.prepare(*spec);
      EXPECT_TRUE(kernel.has_value()) << kernel.error().chain();
      const gpu::GpuResult<void> r =
          launch(client, *kernel, record,
                 {.input = input.whole(),
                  .reference = guide != nullptr ? reference.whole() : gpu::BufferView{},
                  .accum = d.accum.whole(),
                  .weight_sum = d.weight_sum.whole(),
                  .max_weight = d.max_weight.whole(),
                  .conf_fwd = conf_fwd.whole(),
                  .conf_bwd = conf_bwd.whole(),
                  .frame_t = kSlots.t,
                  .frame_fwd = kSlots.fwd,
                  .frame_bwd = kSlots.bwd,
                  .h2_inv_norm = kH2InvNorm,
                  .noise_offset = kNoiseOffset,
                  .keep_fwd = keep.fwd,
                  .keep_bwd = keep.bwd});
      EXPECT_TRUE(r.has_value()) << r.error().chain();
    }
    return test::read_accumulators(client, d);
  }

  void expect_reference(const PairCase& c, const Accumulators& got, const std::vector<float>& ring,
                        const std::vector<float>& guide, const ConfidenceFields* conf,
                        Keep keep = {}) {
    Accumulators want = test::preloaded_accumulators(c);
    Confidence fields;
    if (conf != nullptr)
      fields = {conf->fwd,      conf->bwd,     conf->step,   conf->blocks_x,
                conf->blocks_y, conf->inner_x, conf->inner_y};
    pair_window_reference(geometry_of(c), ring, guide, want, kSlots, kH2InvNorm, kNoiseOffset,
                          conf != nullptr ? &fields : nullptr, keep);
    test::expect_reference_accumulators(got, want);
  }
};

// Each case in each form of the window, in the run's shape of the body.
template <class Check>
auto in_every_form(Check check) {
  return in_every_window_form<PairKernel>(kCases, check);
}

void matches_the_reference(PairKernel& k, const PairCase& c, FusedForm form, FormRun& run) {
  const std::vector<float> ring = ring_of(c, 1);
  const Accumulators got = k.run(c, form, ring, nullptr, nullptr);
  keep_loop(run, c, form, "plain", got);
  k.expect_reference(c, got, ring, ring, nullptr);
}

// Each neighbour's weights scaled by its own field at the pixel's block.
void confidence_scales_each_neighbour(PairKernel& k, const PairCase& c, FusedForm form,
                                      FormRun& run) {
  const std::vector<float> ring = ring_of(c, 1);
  const ConfidenceFields conf = confidence_of(c);
  const Accumulators got = k.run(c, form, ring, nullptr, &conf);
  keep_loop(run, c, form, "confidence", got);
  k.expect_reference(c, got, ring, ring, &conf);
}

// A neighbour that repeats a frame to pad the clip's end weighs 0: each side
// dropped in turn, with confidence and on a guide, adds what the reference
// adds with that side's weights at 0 (the other side's unchanged).
void a_padding_repeat_adds_nothing(PairKernel& k, const PairCase& c, FusedForm form, FormRun& run) {
  const std::vector<float> ring = ring_of(c, 1);
  const std::vector<float> guide = ring_of(c, 6);
  const ConfidenceFields conf = confidence_of(c);
  for (const Keep keep : {Keep{.fwd = 0.0f, .bwd = 1.0f}, Keep{.fwd = 1.0f, .bwd = 0.0f}}) {
    SCOPED_TRACE(keep.fwd == 0.0f ? "earlier neighbour dropped" : "later neighbour dropped");
    const Accumulators got = k.run(c, form, ring, &guide, &conf, keep);
    keep_loop(run, c, form, keep.fwd == 0.0f ? "earlier dropped" : "later dropped", got);
    k.expect_reference(c, got, ring, guide, &conf, keep);
  }
}

// With the guide equal to the input the guide form adds exactly what the
// plain kernel adds.
void guide_equal_to_input(PairKernel& k, const PairCase& c, FusedForm form, FormRun& run) {
  const std::vector<float> ring = ring_of(c, 1);
  const Accumulators guided = k.run(c, form, ring, &ring, nullptr);
  keep_loop(run, c, form, "guide equal to input", guided);
  test::expect_same_accumulators(guided, k.run(c, form, ring, nullptr, nullptr));
}

// Distances on other frames, values from the input.
void guide_form_measures_on_the_guide(PairKernel& k, const PairCase& c, FusedForm form,
                                      FormRun& run) {
  const std::vector<float> ring = ring_of(c, 1);
  const std::vector<float> guide = ring_of(c, 4);
  const Accumulators got = k.run(c, form, ring, &guide, nullptr);
  keep_loop(run, c, form, "guide", got);
  k.expect_reference(c, got, ring, guide, nullptr);
}

// The two forms of the window visit the same offsets in the same order with
// the same arithmetic, so a stream can switch between them unseen: plain,
// with confidence and with a guide, in the run's shape of the body. The
// lanes shape written out past radius 1 (no stream builds it: the CPU adapter
// keeps the loop) costs the driver about a minute a compile, so, as in
// window_forms, it is written out at the small radii only. The cases both
// shapes write out keep what the loop left, for the runner to compare the
// shapes.
void forms_agree_bit_for_bit(gpu::GpuClient& client, FormRun& run) {
  const bool lanes = run.form == DeviceForm::FewerReads;
  for (const PairCase& c : test::quick_to_unroll(kCases)) {
    if (lanes && !test::lanes_quick_to_unroll(c)) continue;
    SCOPED_TRACE(name_of(c));
    PairKernel k{client};
    const std::vector<float> ring = ring_of(c, 2);
    const std::vector<float> guide = ring_of(c, 5);
    const ConfidenceFields conf = confidence_of(c);
    const FusedForm unrolled(WindowForm::Unrolled, run.form);
    const FusedForm loop(WindowForm::Loop, run.form);
    const Accumulators plain = k.run(c, loop, ring, nullptr, nullptr);
    const Accumulators confident = k.run(c, loop, ring, nullptr, &conf);
    const Accumulators guided = k.run(c, loop, ring, &guide, nullptr);
    if (test::lanes_quick_to_unroll(c)) {
      keep_loop(run, c, loop, "plain", plain);
      keep_loop(run, c, loop, "confidence", confident);
      keep_loop(run, c, loop, "guide", guided);
    }
    test::expect_same_accumulators(k.run(c, unrolled, ring, nullptr, nullptr), plain);
    test::expect_same_accumulators(k.run(c, unrolled, ring, nullptr, &conf), confident);
    test::expect_same_accumulators(k.run(c, unrolled, ring, &guide, nullptr), guided);
  }
}

// The lanes shape's edges (as the single window's): widths that are no
// multiple of a group of eight or of the block, frames narrower than a group
// and shorter than the patch, patch radius 0, odd and 8, search radius 0 and
// 8, every lane count; the last one quick to write out.
const std::vector<PairCase> kShapeCases = {
    {37, 19, 1, 1, 4, 2}, {3, 2, 1, 1, 4, 2},  {70, 12, 2, 2, 8, 3}, {41, 9, 4, 3, 2, 8},
    {29, 17, 1, 1, 5, 1}, {17, 9, 4, 3, 0, 4}, {33, 11, 2, 1, 3, 0}, {21, 10, 1, 1, 1, 1}};

// On noisy input every shape of the body leaves what the others leave, bit
// for bit (the runner compares them): plain, with confidence and on a guide,
// in the loop and, where it compiles quickly, written out.
void shapes_agree_on_noisy_input(gpu::GpuClient& client, FormRun& run) {
  const FusedForm loop(WindowForm::Loop, run.form);
  for (const PairCase& c : kShapeCases) {
    SCOPED_TRACE(name_of(c));
    PairKernel k{client};
    const std::vector<float> ring = test::noisy_window_ring(c, 4, 3);
    const std::vector<float> guide = test::noisy_window_ring(c, 4, 8);
    const ConfidenceFields conf = confidence_of(c);
    const Accumulators plain = k.run(c, loop, ring, nullptr, nullptr);
    keep_loop(run, c, loop, "noisy, plain", plain);
    keep_loop(run, c, loop, "noisy, confidence", k.run(c, loop, ring, nullptr, &conf));
    keep_loop(run, c, loop, "noisy, guide", k.run(c, loop, ring, &guide, nullptr));
    if (!test::quick_to_unroll({c}).empty()) {
      test::expect_same_accumulators(
          k.run(c, FusedForm(WindowForm::Unrolled, run.form), ring, nullptr, nullptr), plain);
    }
  }
}

// Frames whose inner workgroups leave edge groups on every side: rows above
// and below, columns to the left and right, a last column and row that the
// frame fills partly, a reach of one group and of more.
const std::vector<PairCase> kSplitCases = {
    {100, 45, 1, 1, 2, 1}, {72, 26, 2, 2, 1, 2}, {161, 50, 4, 3, 3, 6}};

// As a stream on a CPU device launches it, the window split into a launch
// over the inner workgroups (no in-frame tests compiled) and one over the
// edge groups leaves what one launch leaves, bit for bit, and what the
// reference leaves: noisy frames, a guide and confidence, in the loop; the
// runner compares the shapes of the body.
void a_split_launch_leaves_what_one_launch_leaves(gpu::GpuClient& client, FormRun& run) {
  const FusedForm loop(WindowForm::Loop, run.form);
  for (const PairCase& c : kSplitCases) {
    SCOPED_TRACE(name_of(c));
    PairKernel k{client};
    const std::vector<float> ring = test::noisy_window_ring(c, 4, 3);
    const std::vector<float> guide = test::noisy_window_ring(c, 4, 8);
    const ConfidenceFields conf = confidence_of(c);
    const Accumulators whole = k.run(c, loop, ring, &guide, &conf);
    const Accumulators split = k.run(c, loop, ring, &guide, &conf, {}, true);
    keep_loop(run, c, loop, "split, noisy, guide and confidence", split);
    test::expect_same_accumulators(split, whole);
    k.expect_reference(c, split, ring, guide, &conf);
    test::expect_same_accumulators(k.run(c, loop, ring, nullptr, nullptr, {}, true),
                                   k.run(c, loop, ring, nullptr, nullptr));
  }
}

// Three identical flat frames: every distance is 0 and every weight exactly
// 1, so each pixel gets 2 (2S + 1)^2 added to weight_sum (the zero offset
// included, once per neighbour) and max_weight 1, exactly.
// The candidates of pixel p of a w x h frame that one neighbour offers in a
// window of search radius s: those whose own pixel lies inside the frame (a
// candidate past the edge is a clamped copy of another pixel and weighs
// nothing).
std::vector<float> candidates_inside(uint32_t w, uint32_t h, uint32_t s) {
  const auto along = [s](uint32_t c, uint32_t n) {
    const int lo = std::max(-static_cast<int>(s), -static_cast<int>(c));
    const int hi = std::min(static_cast<int>(s), static_cast<int>(n - 1 - c));
    return static_cast<float>(hi - lo + 1);
  };
  std::vector<float> v(size_t{w} * h);
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) v[size_t{y} * w + x] = along(x, w) * along(y, h);
  }
  return v;
}

std::vector<float> times(std::vector<float> v, float f, float plus = 0.0f) {
  for (float& e : v) e = plus + e * f;
  return v;
}

void identical_flat_frames_weigh_every_candidate_one(gpu::GpuClient& client) {
  constexpr uint32_t kW = 34, kH = 9, kS = 2;
  constexpr float kValue = 0.375f;
  const std::vector<float> candidates = times(candidates_inside(kW, kH, kS), 2.0f);
  const size_t pixels = size_t{kW} * kH;
  const k::NlmFusedPairAccumulateWindowInfo info{.n = 2,
                                                 .use_confidence = false,
                                                 .width = kW,
                                                 .height = kH,
                                                 .channels = 2,
                                                 .patch_radius = 2,
                                                 .search_radius = kS};
  auto input = upload(client, std::vector<float>(3 * pixels * 2, kValue));
  auto accum = upload(client, std::vector<float>(pixels * 2, 0.0f));
  auto weight_sum = upload(client, std::vector<float>(pixels, 0.0f));
  auto max_weight = upload(client, std::vector<float>(pixels, 0.0f));
  auto conf = upload(client, std::vector<float>{0.0f});
  ASSERT_TRUE(launch(client, info,
                     {.input = input.whole(),
                      .accum = accum.whole(),
                      .weight_sum = weight_sum.whole(),
                      .max_weight = max_weight.whole(),
                      .conf_fwd = conf.whole(),
                      .conf_bwd = conf.whole(),
                      .frame_t = 1,
                      .frame_fwd = 0,
                      .frame_bwd = 2,
                      .h2_inv_norm = 100.0f,
                      .noise_offset = 0.0f,
                      .keep_fwd = 1.0f,
                      .keep_bwd = 1.0f}));
  expect_same_floats(read_back<float>(client, weight_sum), candidates, "weight_sum");
  expect_same_floats(read_back<float>(client, max_weight), std::vector<float>(pixels, 1.0f),
                     "max_weight");
  std::vector<float> want_accum(pixels * 2);
  for (size_t p = 0; p < pixels; ++p)
    want_accum[2 * p] = want_accum[2 * p + 1] = candidates[p] * kValue;
  expect_same_floats(read_back<float>(client, accum), want_accum, "accum");
}

// A forward confidence of 0 removes the forward partners only.
void zero_forward_confidence_keeps_the_backward_partners(gpu::GpuClient& client) {
  constexpr uint32_t kW = 12, kH = 6, kS = 1;
  const size_t pixels = size_t{kW} * kH;
  k::NlmFusedPairAccumulateWindowInfo info{.n = 1,
                                           .use_confidence = true,
                                           .width = kW,
                                           .height = kH,
                                           .channels = 1,
                                           .patch_radius = 1,
                                           .search_radius = kS};
  info.step = 8;
  info.blocks_x = 1;
  info.blocks_y = 1;
  std::vector<float> ring(3 * pixels);
  for (size_t i = 0; i < pixels; ++i) {
    ring[i] = 0.25f;               // slot 0: forward neighbour
    ring[pixels + i] = 0.25f;      // slot 1: centre
    ring[2 * pixels + i] = 0.25f;  // slot 2: backward neighbour
  }
  auto input = upload(client, ring);
  auto accum = upload(client, std::vector<float>(pixels, 0.0f));
  auto weight_sum = upload(client, std::vector<float>(pixels, 0.0f));
  auto max_weight = upload(client, std::vector<float>(pixels, 0.0f));
  auto conf_fwd = upload(client, std::vector<float>{0.0f});
  auto conf_bwd = upload(client, std::vector<float>{0.5f});
  ASSERT_TRUE(launch(client, info,
                     {.input = input.whole(),
                      .accum = accum.whole(),
                      .weight_sum = weight_sum.whole(),
                      .max_weight = max_weight.whole(),
                      .conf_fwd = conf_fwd.whole(),
                      .conf_bwd = conf_bwd.whole(),
                      .frame_t = 1,
                      .frame_fwd = 0,
                      .frame_bwd = 2,
                      .h2_inv_norm = 100.0f,
                      .noise_offset = 0.0f,
                      .keep_fwd = 1.0f,
                      .keep_bwd = 1.0f}));
  const std::vector<float> candidates = candidates_inside(kW, kH, kS);
  expect_same_floats(read_back<float>(client, weight_sum), times(candidates, 0.5f), "weight_sum");
  expect_same_floats(read_back<float>(client, max_weight), std::vector<float>(pixels, 0.5f),
                     "max_weight");
  expect_same_floats(read_back<float>(client, accum), times(candidates, 0.5f * 0.25f), "accum");
}

// A frame smaller than one workgroup: one workgroup, and only the 100 pixels
// of the frame are written; the floats after them in the same buffers keep
// their values.
void a_twenty_by_five_frame_writes_exactly_its_pixels(gpu::GpuClient& client) {
  constexpr uint32_t kW = 20, kH = 5;
  constexpr size_t kPixels = size_t{kW} * kH;
  constexpr size_t kSpare = 64;
  constexpr float kSentinel = -3.5f;
  const k::NlmFusedPairAccumulateWindowInfo info{.n = 1,
                                                 .use_confidence = false,
                                                 .width = kW,
                                                 .height = kH,
                                                 .channels = 1,
                                                 .patch_radius = 1,
                                                 .search_radius = 1};
  auto input = upload(client, std::vector<float>(3 * kPixels, 0.5f));
  auto accum = upload(client, std::vector<float>(kPixels + kSpare, kSentinel));
  auto weight_sum = upload(client, std::vector<float>(kPixels + kSpare, kSentinel));
  auto max_weight = upload(client, std::vector<float>(kPixels + kSpare, kSentinel));
  auto conf = upload(client, std::vector<float>{0.0f});
  ASSERT_TRUE(launch(client, info,
                     {.input = input.whole(),
                      .accum = accum.whole(),
                      .weight_sum = weight_sum.whole(),
                      .max_weight = max_weight.whole(),
                      .conf_fwd = conf.whole(),
                      .conf_bwd = conf.whole(),
                      .frame_t = 0,
                      .frame_fwd = 1,
                      .frame_bwd = 2,
                      .h2_inv_norm = 10.0f,
                      .noise_offset = 0.0f,
                      .keep_fwd = 1.0f,
                      .keep_bwd = 1.0f}));
  std::vector<float> want_accum(kPixels + kSpare, kSentinel);
  std::vector<float> want_weights(kPixels + kSpare, kSentinel);
  std::vector<float> want_max(kPixels + kSpare, kSentinel);
  const std::vector<float> candidates = candidates_inside(kW, kH, 1);
  for (size_t p = 0; p < kPixels; ++p) {
    want_accum[p] = kSentinel + 2.0f * candidates[p] * 0.5f;
    want_weights[p] = kSentinel + 2.0f * candidates[p];
    want_max[p] = 1.0f;
  }
  expect_same_floats(read_back<float>(client, accum), want_accum, "accum");
  expect_same_floats(read_back<float>(client, weight_sum), want_weights, "weight_sum");
  expect_same_floats(read_back<float>(client, max_weight), want_max, "max_weight");
}

}  // namespace

std::vector<ReferenceCheck> pair_window_checks() {
  return {
      {"MatchesTheReference", in_every_form(matches_the_reference)},
      {"ConfidenceScalesEachNeighbourByItsBlock", in_every_form(confidence_scales_each_neighbour)},
      {"APaddingRepeatAddsNothing", in_every_form(a_padding_repeat_adds_nothing)},
      {"GuideEqualToInputMatchesThePlainKernel", in_every_form(guide_equal_to_input)},
      {"GuideFormMeasuresOnTheGuide", in_every_form(guide_form_measures_on_the_guide)},
      {"FormsAgreeBitForBit", forms_agree_bit_for_bit},
      {"ShapesAgreeBitForBitOnNoisyInput", shapes_agree_on_noisy_input},
      {"ASplitLaunchLeavesWhatOneLaunchLeaves", a_split_launch_leaves_what_one_launch_leaves},
      {"IdenticalFlatFramesWeighEveryCandidateOne",
       identical_flat_frames_weigh_every_candidate_one},
      {"ZeroForwardConfidenceKeepsTheBackwardPartners",
       zero_forward_confidence_keeps_the_backward_partners},
      {"ATwentyByFiveFrameWritesExactlyItsPixels",
       a_twenty_by_five_frame_writes_exactly_its_pixels},
  };
}

}  // namespace lumivex::test::kernels::nlmeans::pair_window
