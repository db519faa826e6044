// nlm_fused_single_window and its guide form against the CPU reference, as
// the kernel registry runs them on every device, in both forms of the window (a loop, and written
// out where it compiles quickly) and in each shape of the body the registry lists (tiles, and
// lanes where the device runs eight-lane groups): border clamping, frames smaller than a block,
// width 1, patch radius 0, search radius 0; the guide form equals the plain one when the guide is
// the input, and follows the guide otherwise; the forms and the shapes agree bit for bit, on noisy
// input too, where a sum taken in another order would show.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kernels/nlmeans/nlm_fused_single_window.hpp"
#include "lumivex-core/kernels/nlmeans/reference.hpp"
#include "lumivex-core/kernels/nlmeans/reference_checks.hpp"
#include "lumivex-core/kernels/nlmeans/window_runs.hpp"
#include "support/device.hpp"
#include "support/window_case.hpp"

namespace lumivex::test::kernels::nlmeans {
namespace {

namespace k = core::kernels::nlmeans;

using FusedCase = WindowCase;
using core::kernels::DeviceForm;
using k::FusedForm;
using k::WindowForm;

// A two-slot ring: slot 1 is the frame, slot 0 other values the kernel must
// not read.
std::vector<float> ring_of(const FusedCase& c, uint32_t seed) { return window_ring(c, 2, seed); }

std::vector<float> lut_of(const FusedCase& c) {
  const uint32_t side = 2 * c.search_radius + 1;
  std::vector<float> lut(side * side);
  for (size_t i = 0; i < lut.size(); ++i) lut[i] = static_cast<float>(i % 3) * 0.0625f;
  return lut;
}

// Borders, frames smaller than a block, width 1, patch radius 0, search
// radius 0, every lane count.
const std::vector<FusedCase> kCases = {{20, 5, 1, 1, 1, 1}, {33, 9, 4, 3, 1, 2},
                                       {3, 3, 2, 2, 2, 1},  {1, 7, 1, 1, 1, 2},
                                       {9, 3, 1, 1, 0, 1},  {5, 4, 4, 3, 1, 0}};

// Runs of the window on one client.
struct FusedKernel {
  gpu::GpuClient& client;
  static constexpr float kH2InvNorm = 6.0f;

  // Runs the plain kernel, or the guide form when `guide` is given, in the
  // given form of the window.
  Accumulators run(const FusedCase& c, FusedForm form, const std::vector<float>& ring,
                   const std::vector<float>* guide) {
    auto input = upload(client, ring);
    const DeviceAccumulators d = upload_accumulators(client, preloaded_accumulators(c));
    auto lut = upload(client, lut_of(c));
    const k::NlmFusedSingleWindowInfo info{.n = c.n,
                                           .width = c.width,
                                           .height = c.height,
                                           .channels = c.channels,
                                           .patch_radius = c.patch_radius,
                                           .search_radius = c.search_radius,
                                           .block_x = 32,
                                           .block_y = 8};
    auto ref_info = info;
    ref_info.use_reference = true;
    auto spec = guide == nullptr ? kernel_spec(info, form) : kernel_spec(ref_info, form);
    EXPECT_TRUE(spec.has_value()) << spec.error().chain();
    auto kernel = client.prepare(*spec);
    EXPECT_TRUE(kernel.has_value()) << kernel.error().chain();
    gpu::GpuResult<void> r;
    if (guide == nullptr) {
      r = launch(client, *kernel, info,
                 {.input = input.whole(),
                  .accum = d.accum.whole(),
                  .weight_sum = d.weight_sum.whole(),
                  .max_weight = d.max_weight.whole(),
                  .spatial_offset_lut = lut.whole(),
                  .frame_t = 1,
                  .h2_inv_norm = kH2InvNorm});
    } else {
      auto reference = upload(client, *guide);
      r = launch(client, *kernel, ref_info,
                 {.input = input.whole(),
                  .reference = reference.whole(),
                  .accum = d.accum.whole(),
                  .weight_sum = d.weight_sum.whole(),
                  .max_weight = d.max_weight.whole(),
                  .spatial_offset_lut = lut.whole(),
                  .frame_t = 1,
                  .h2_inv_norm = kH2InvNorm});
    }
    EXPECT_TRUE(r.has_value()) << r.error().chain();
    return read_accumulators(client, d);
  }

  void expect_reference(const FusedCase& c, const Accumulators& got, const std::vector<float>& ring,
                        const std::vector<float>& guide) {
    Accumulators want = preloaded_accumulators(c);
    fused_single_window_reference(Frame{c.n, c.width, c.height}, c.channels, c.patch_radius,
                                  c.search_radius, ring, guide, want, 1, kH2InvNorm, lut_of(c));
    expect_reference_accumulators(got, want);
  }
};

// Each case in each form of the window, in the run's shape of the body.
template <class Check>
auto in_every_form(Check check) {
  return in_every_window_form<FusedKernel>(kCases, check);
}

void matches_the_reference(FusedKernel& k, const FusedCase& c, FusedForm form, FormRun& run) {
  const std::vector<float> ring = ring_of(c, 1);
  const Accumulators got = k.run(c, form, ring, nullptr);
  keep_loop(run, c, form, "plain", got);
  k.expect_reference(c, got, ring, ring);
}

// With the guide equal to the input the guide form adds exactly what the
// plain kernel adds.
void guide_equal_to_input(FusedKernel& k, const FusedCase& c, FusedForm form, FormRun& run) {
  const std::vector<float> ring = ring_of(c, 1);
  const Accumulators guided = k.run(c, form, ring, &ring);
  keep_loop(run, c, form, "guide equal to input", guided);
  expect_same_accumulators(guided, k.run(c, form, ring, nullptr));
}

// Distances on another frame, values from the input.
void guide_form_measures_on_the_guide(FusedKernel& k, const FusedCase& c, FusedForm form,
                                      FormRun& run) {
  const std::vector<float> ring = ring_of(c, 1);
  const std::vector<float> guide = ring_of(c, 4);
  const Accumulators got = k.run(c, form, ring, &guide);
  keep_loop(run, c, form, "guide", got);
  k.expect_reference(c, got, ring, guide);
}

// The two forms of the window visit the same offsets in the same order with
// the same arithmetic, so a stream can switch between them unseen; in the
// run's shape of the body, the lanes shape written out at the radii quick to
// compile (as in window_forms). The cases both shapes write out keep what
// the loop left, for the runner to compare the shapes.
void forms_agree_bit_for_bit(gpu::GpuClient& client, FormRun& run) {
  const bool lanes = run.form == DeviceForm::FewerReads;
  for (const FusedCase& c : quick_to_unroll(kCases)) {
    if (lanes && !lanes_quick_to_unroll(c)) continue;
    SCOPED_TRACE(name_of(c));
    FusedKernel k{client};
    const std::vector<float> ring = ring_of(c, 2);
    const std::vector<float> guide = ring_of(c, 5);
    const FusedForm unrolled(WindowForm::Unrolled, run.form);
    const FusedForm loop(WindowForm::Loop, run.form);
    const Accumulators plain = k.run(c, loop, ring, nullptr);
    const Accumulators guided = k.run(c, loop, ring, &guide);
    if (lanes_quick_to_unroll(c)) {
      keep_loop(run, c, loop, "plain", plain);
      keep_loop(run, c, loop, "guide", guided);
    }
    expect_same_accumulators(k.run(c, unrolled, ring, nullptr), plain);
    expect_same_accumulators(k.run(c, unrolled, ring, &guide), guided);
  }
}

// The lanes shape's edges: widths that are no multiple of a group of eight
// or of the block, frames narrower than a group and shorter than the patch,
// heights that are no multiple of the block, patch radius 0, odd and 8
// (three tile column sets), search radius 0 and 8 (four window sets), every
// lane count; the last one quick to write out.
const std::vector<FusedCase> kShapeCases = {
    {37, 19, 1, 1, 4, 2}, {3, 2, 1, 1, 4, 2},  {70, 12, 2, 2, 8, 3}, {41, 9, 4, 3, 2, 8},
    {29, 17, 1, 1, 5, 1}, {17, 9, 4, 3, 0, 4}, {33, 11, 2, 1, 3, 0}, {21, 10, 1, 1, 1, 1}};

// The lanes shape adds the tile shape's sums in the tile shape's order: on
// noisy input, where another order would differ in the last places, every
// shape of the body leaves what the others leave, bit for bit (the runner
// compares them), plain and on a guide, in the loop and, where it compiles
// quickly, written out.
void shapes_agree_on_noisy_input(gpu::GpuClient& client, FormRun& run) {
  for (const FusedCase& c : kShapeCases) {
    SCOPED_TRACE(name_of(c));
    FusedKernel k{client};
    const std::vector<float> ring = noisy_window_ring(c, 2, 3);
    const std::vector<float> guide = noisy_window_ring(c, 2, 8);
    const FusedForm loop(WindowForm::Loop, run.form);
    const Accumulators plain = k.run(c, loop, ring, nullptr);
    keep_loop(run, c, loop, "noisy, plain", plain);
    keep_loop(run, c, loop, "noisy, guide", k.run(c, loop, ring, &guide));
    if (!quick_to_unroll({c}).empty()) {
      expect_same_accumulators(k.run(c, FusedForm(WindowForm::Unrolled, run.form), ring, nullptr),
                               plain);
    }
  }
}

// A flat frame: every distance is 0 and every weight exactly 1, so each pixel
// gets (2S + 1)^2 - 1 added to weight_sum (the zero offset is left to the
// finish) and max_weight 1, exactly.
void flat_frame_weighs_every_offset_one(gpu::GpuClient& client) {
  constexpr uint32_t kW = 34, kH = 9;
  const k::NlmFusedSingleWindowInfo info{.n = 2,
                                         .width = kW,
                                         .height = kH,
                                         .channels = 2,
                                         .patch_radius = 2,
                                         .search_radius = 2,
                                         .block_x = 32,
                                         .block_y = 8};
  auto input = upload(client, std::vector<float>(size_t{kW} * kH * 2, 0.375f));
  auto accum = upload(client, std::vector<float>(size_t{kW} * kH * 2, 0.0f));
  auto weight_sum = upload(client, std::vector<float>(size_t{kW} * kH, 0.0f));
  auto max_weight = upload(client, std::vector<float>(size_t{kW} * kH, 0.0f));
  auto lut = upload(client, std::vector<float>(25, 0.0f));
  LMX_ASSERT_OK(launch(client, info,
                       {.input = input.whole(),
                        .accum = accum.whole(),
                        .weight_sum = weight_sum.whole(),
                        .max_weight = max_weight.whole(),
                        .spatial_offset_lut = lut.whole(),
                        .frame_t = 0,
                        .h2_inv_norm = 100.0f}));
  expect_same_floats(read_back<float>(client, weight_sum),
                     std::vector<float>(size_t{kW} * kH, 24.0f), "weight_sum");
  expect_same_floats(read_back<float>(client, max_weight),
                     std::vector<float>(size_t{kW} * kH, 1.0f), "max_weight");
  expect_same_floats(read_back<float>(client, accum),
                     std::vector<float>(size_t{kW} * kH * 2, 24.0f * 0.375f), "accum");
}

}  // namespace

std::vector<ReferenceCheck> fused_single_window_checks() {
  return {
      {"MatchesTheReference", in_every_form(matches_the_reference)},
      {"GuideEqualToInputMatchesThePlainKernel", in_every_form(guide_equal_to_input)},
      {"GuideFormMeasuresOnTheGuide", in_every_form(guide_form_measures_on_the_guide)},
      {"FormsAgreeBitForBit", forms_agree_bit_for_bit},
      {"ShapesAgreeBitForBitOnNoisyInput", shapes_agree_on_noisy_input},
      {"FlatFrameWeighsEveryOffsetOne", flat_frame_weighs_every_offset_one},
  };
}

}  // namespace lumivex::test::kernels::nlmeans
