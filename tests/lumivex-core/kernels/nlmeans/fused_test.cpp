// nlm_fused_single_window and its guide form on the Vulkan device against the
// CPU reference, in both forms of the window (a loop, and written out where it
// compiles quickly): border clamping, frames smaller than a block, width 1,
// patch radius 0, search radius 0; the guide form equals the plain one when
// the guide is the input, and follows the guide otherwise; the two forms agree
// bit for bit.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kernels/nlmeans/nlm_fused_single_window.hpp"
#include "lumivex-core/kernels/nlmeans/reference.hpp"
#include "support/device.hpp"
#include "support/window_case.hpp"

namespace lumivex::test::kernels::nlmeans {
namespace {

namespace k = core::kernels::nlmeans;

using FusedCase = WindowCase;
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

class FusedKernel : public VulkanTest {
 protected:
  static constexpr float kH2InvNorm = 6.0f;

  // Runs the plain kernel, or the guide form when `guide` is given, in the
  // given form of the window.
  Accumulators run(const FusedCase& c, WindowForm form, const std::vector<float>& ring,
                   const std::vector<float>* guide) {
    auto input = upload(client(), ring);
    const DeviceAccumulators d = upload_accumulators(client(), preloaded_accumulators(c));
    auto lut = upload(client(), lut_of(c));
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
    auto kernel = client().prepare(*spec);
    EXPECT_TRUE(kernel.has_value()) << kernel.error().chain();
    gpu::GpuResult<void> r;
    if (guide == nullptr) {
      r = launch(client(), *kernel, info,
                 {.input = input.whole(),
                  .accum = d.accum.whole(),
                  .weight_sum = d.weight_sum.whole(),
                  .max_weight = d.max_weight.whole(),
                  .spatial_offset_lut = lut.whole(),
                  .frame_t = 1,
                  .h2_inv_norm = kH2InvNorm});
    } else {
      auto reference = upload(client(), *guide);
      r = launch(client(), *kernel, ref_info,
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
    return read_accumulators(client(), d);
  }

  void expect_reference(const FusedCase& c, const Accumulators& got, const std::vector<float>& ring,
                        const std::vector<float>& guide) {
    Accumulators want = preloaded_accumulators(c);
    fused_single_window_reference(Frame{c.n, c.width, c.height}, c.channels, c.patch_radius,
                                  c.search_radius, ring, guide, want, 1, kH2InvNorm, lut_of(c));
    expect_reference_accumulators(got, want);
  }
};

class FusedSingleWindow : public FusedKernel, public ::testing::WithParamInterface<FormCase> {
 protected:
  WindowForm form() const { return GetParam().unrolled ? WindowForm::Unrolled : WindowForm::Loop; }
};

TEST_P(FusedSingleWindow, MatchesTheReference) {
  const FusedCase& c = GetParam().shape;
  SCOPED_TRACE(name_of(GetParam()));
  const std::vector<float> ring = ring_of(c, 1);
  expect_reference(c, run(c, form(), ring, nullptr), ring, ring);
}

// With the guide equal to the input the guide form adds exactly what the
// plain kernel adds.
TEST_P(FusedSingleWindow, GuideEqualToInputMatchesThePlainKernel) {
  const FusedCase& c = GetParam().shape;
  SCOPED_TRACE(name_of(GetParam()));
  const std::vector<float> ring = ring_of(c, 1);
  expect_same_accumulators(run(c, form(), ring, &ring), run(c, form(), ring, nullptr));
}

// Distances on another frame, values from the input.
TEST_P(FusedSingleWindow, GuideFormMeasuresOnTheGuide) {
  const FusedCase& c = GetParam().shape;
  SCOPED_TRACE(name_of(GetParam()));
  const std::vector<float> ring = ring_of(c, 1);
  const std::vector<float> guide = ring_of(c, 4);
  expect_reference(c, run(c, form(), ring, &guide), ring, guide);
}

INSTANTIATE_TEST_SUITE_P(Frames, FusedSingleWindow, ::testing::ValuesIn(in_both_forms(kCases)));

// The two forms visit the same offsets in the same order with the same
// arithmetic, so a stream can switch between them unseen.
class FusedWindowForms : public FusedKernel, public ::testing::WithParamInterface<FusedCase> {};

TEST_P(FusedWindowForms, AgreeBitForBit) {
  const FusedCase& c = GetParam();
  SCOPED_TRACE(name_of(c));
  const std::vector<float> ring = ring_of(c, 2);
  const std::vector<float> guide = ring_of(c, 5);
  expect_same_accumulators(run(c, WindowForm::Unrolled, ring, nullptr),
                           run(c, WindowForm::Loop, ring, nullptr));
  expect_same_accumulators(run(c, WindowForm::Unrolled, ring, &guide),
                           run(c, WindowForm::Loop, ring, &guide));
}

INSTANTIATE_TEST_SUITE_P(Frames, FusedWindowForms, ::testing::ValuesIn(quick_to_unroll(kCases)));

using FusedFlat = VulkanTest;

// A flat frame: every distance is 0 and every weight exactly 1, so each pixel
// gets (2S + 1)^2 added to weight_sum (the zero offset included) and
// max_weight 1, exactly.
TEST_F(FusedFlat, FlatFrameWeighsEveryOffsetOne) {
  constexpr uint32_t kW = 34, kH = 9;
  const k::NlmFusedSingleWindowInfo info{.n = 2,
                                         .width = kW,
                                         .height = kH,
                                         .channels = 2,
                                         .patch_radius = 2,
                                         .search_radius = 2,
                                         .block_x = 32,
                                         .block_y = 8};
  auto input = upload(client(), std::vector<float>(size_t{kW} * kH * 2, 0.375f));
  auto accum = upload(client(), std::vector<float>(size_t{kW} * kH * 2, 0.0f));
  auto weight_sum = upload(client(), std::vector<float>(size_t{kW} * kH, 0.0f));
  auto max_weight = upload(client(), std::vector<float>(size_t{kW} * kH, 0.0f));
  auto lut = upload(client(), std::vector<float>(25, 0.0f));
  LMX_ASSERT_OK(launch(client(), info,
                       {.input = input.whole(),
                        .accum = accum.whole(),
                        .weight_sum = weight_sum.whole(),
                        .max_weight = max_weight.whole(),
                        .spatial_offset_lut = lut.whole(),
                        .frame_t = 0,
                        .h2_inv_norm = 100.0f}));
  expect_same_floats(read_back<float>(client(), weight_sum),
                     std::vector<float>(size_t{kW} * kH, 25.0f), "weight_sum");
  expect_same_floats(read_back<float>(client(), max_weight),
                     std::vector<float>(size_t{kW} * kH, 1.0f), "max_weight");
  expect_same_floats(read_back<float>(client(), accum),
                     std::vector<float>(size_t{kW} * kH * 2, 25.0f * 0.375f), "accum");
}

}  // namespace
}  // namespace lumivex::test::kernels::nlmeans
