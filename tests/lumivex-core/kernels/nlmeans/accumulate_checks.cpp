// nlm_finish and nlm_accumulate against their CPU references, as the kernel
// registry runs them on every device. Pixel values are multiples of 1/64 and weights multiples of
// 1/16, so products and sums are exact and the comparisons are bit for bit
// wherever no division is involved.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "kernels/nlmeans/nlm_accumulate.hpp"
#include "kernels/nlmeans/nlm_finish.hpp"
#include "lumivex-core/kernels/nlmeans/reference.hpp"
#include "lumivex-core/kernels/nlmeans/reference_checks.hpp"
#include "support/device.hpp"
#include "support/window_case.hpp"

namespace lumivex::test::kernels::nlmeans {
namespace {

namespace k = core::kernels::nlmeans;

constexpr float kSentinel = -7.0f;

struct Shape {
  uint32_t width, height, n, channels;
};

std::string name_of(const Shape& s) {
  return std::to_string(s.width) + "x" + std::to_string(s.height) + ", " + std::to_string(s.n) +
         " lanes, " + std::to_string(s.channels) + " channels";
}

// A ring of `slots` frames of dyadic values in [0, 1); a spare fourth lane
// holds 0.75, which no output lane may show.
std::vector<float> dyadic_ring(const Shape& s, uint32_t slots, uint32_t seed) {
  std::vector<float> ring(size_t{slots} * s.width * s.height * s.n);
  for (size_t i = 0; i < ring.size(); ++i) {
    const bool spare = s.n == 4 && i % 4 == 3;
    ring[i] = spare ? 0.75f : static_cast<float>((i * 37 + seed * 11) % 64) / 64.0f;
  }
  return ring;
}

const Shape kFinishShapes[] = {Shape{3, 3, 1, 1}, Shape{33, 9, 4, 3}, Shape{20, 5, 2, 2},
                               Shape{1, 7, 1, 1}, Shape{1, 3, 4, 3}};

// Finishes of one frame shape on one client.
struct Finish {
  gpu::GpuClient& client;
  Shape s;

  // Finishes slot 2 of a three-slot ring into slot 1 of a two-slot output,
  // the centre never below `floor`, and compares with the reference; slot 0
  // of the output must keep its values.
  void run(const Accumulators& acc, float wref, float rel_tol, const std::string& what,
           float floor = k::kCentreFloor) {
    const Frame f{s.n, s.width, s.height};
    const std::vector<float> ring = dyadic_ring(s, 3, 1);
    auto input = upload(client, ring);
    auto output = upload(client, std::vector<float>(2 * f.width * f.height * f.n, kSentinel));
    DeviceAccumulators d = upload_accumulators(client, acc);
    const k::NlmFinishInfo info{
        .n = s.n, .width = s.width, .height = s.height, .channels = s.channels};
    LMX_ASSERT_OK(launch(client, info,
                         {.input = input.whole(),
                          .output = output.whole(),
                          .accum = d.accum.whole(),
                          .weight_sum = d.weight_sum.whole(),
                          .max_weight = d.max_weight.whole(),
                          .center_frame = 2,
                          .output_frame = 1,
                          .wref = wref,
                          .centre_floor = floor}));
    std::vector<float> want(2 * f.width * f.height * f.n, kSentinel);
    finish_reference(f, s.channels, ring, want, acc, 2, 1, wref, floor);
    const std::vector<float> got = read_back<float>(client, output);
    if (rel_tol == 0.0f) {
      expect_same_floats(got, want, what);
    } else {
      expect_near_floats(got, want, 0.0f, rel_tol, what);
    }
  }

  Accumulators cleared() const {
    const size_t pixels = size_t{s.width} * s.height;
    return {std::vector<float>(pixels * s.n, 0.0f), std::vector<float>(pixels, 0.0f),
            std::vector<float>(pixels, 0.0f)};
  }
};

// Each finish check on every shape, a shape's fatal failure ending only it.
template <class Check>
void on_every_shape(gpu::GpuClient& client, Check check) {
  for (const Shape& s : kFinishShapes) {
    SCOPED_TRACE(name_of(s));
    Finish finish{client, s};
    check(finish);
  }
}

// Nothing added: every pixel keeps its centre value, weighed by the floor
// alone or (wref 0) by nothing, spare lanes are 0.0.
void cleared_accumulators_give_the_centre_frame(gpu::GpuClient& client) {
  on_every_shape(client, [](Finish& f) {
    for (float wref : {1.0f, 0.0f}) f.run(f.cleared(), wref, 0.0f, "cleared");
  });
}

// One candidate v with weight 0.5 (above the floor) and wref 1: centre x 0.5
// + v x 0.5, exactly.
void one_candidate_averages(Finish& finish) {
  const Shape s = finish.s;
  Accumulators acc = finish.cleared();
  const std::vector<float> candidates = dyadic_ring(s, 1, 5);
  for (size_t p = 0; p < acc.weight_sum.size(); ++p) {
    for (uint32_t c = 0; c < s.n; ++c) acc.accum[p * s.n + c] = candidates[p * s.n + c] * 0.5f;
    acc.weight_sum[p] = 0.5f;
    acc.max_weight[p] = 0.5f;
  }
  finish.run(acc, 1.0f, 0.0f, "one candidate");
}

// Totals at the float nearest 1e-30, just above it, NaN, and ordinary ones,
// with the centre weighted 0 or 2 x the larger of max_weight and the floor.
// Only the ordinary branch divides, which the device may round an ulp apart.
void threshold_decides(Finish& finish) {
  const Shape s = finish.s;
  const float threshold = 1e-30f;
  for (float wref : {0.0f, 2.0f}) {
    Accumulators acc = finish.cleared();
    for (size_t p = 0; p < acc.weight_sum.size(); ++p) {
      float* a = &acc.accum[p * s.n];
      switch (p % 5) {
        case 0:  // total exactly at the threshold: the centre
          acc.weight_sum[p] = threshold;
          for (uint32_t c = 0; c < s.n; ++c) a[c] = 0.5f;
          break;
        case 1:  // the next float above it: the mean
          acc.weight_sum[p] = std::nextafter(threshold, 1.0f);
          for (uint32_t c = 0; c < s.n; ++c) a[c] = threshold * 0.25f * static_cast<float>(c + 1);
          break;
        case 2:  // NaN: the centre
          acc.weight_sum[p] = std::numeric_limits<float>::quiet_NaN();
          for (uint32_t c = 0; c < s.n; ++c) a[c] = 0.5f;
          break;
        default:
          acc.weight_sum[p] = 0.75f;
          acc.max_weight[p] = 0.25f;
          for (uint32_t c = 0; c < s.n; ++c) a[c] = 0.125f * static_cast<float>(c + p % 3);
          break;
      }
    }
    finish.run(acc, wref, 2.5e-7f, "wref " + std::to_string(wref));
  }
}

// The centre weighs wref x max_weight, but never less than wref x the floor,
// whichever floor the launch gives (the spatial one, a temporal window's
// lower one, none): candidates that all weigh far less than the floor (0, a
// denormal, 2^-40) leave the pixel at its centre value within an ulp; a
// largest weight between them and the floor is raised to it, one above it is
// kept.
void the_centre_weighs_at_least_the_floor(Finish& finish) {
  const Shape s = finish.s;
  for (const float floor : {k::kCentreFloor, 0.046875f}) {
    SCOPED_TRACE("floor " + std::to_string(floor));
    const float below_floor = floor * 0.5f;
    Accumulators acc = finish.cleared();
    for (size_t p = 0; p < acc.weight_sum.size(); ++p) {
      float w = 0.0f;
      switch (p % 5) {
        case 0:
          w = 0.0f;
          break;
        case 1:
          w = std::numeric_limits<float>::denorm_min();
          break;
        case 2:
          w = std::ldexp(1.0f, -40);
          break;
        case 3:
          w = below_floor;
          break;
        default:
          w = 0.875f;
          break;
      }
      for (uint32_t c = 0; c < s.n; ++c)
        acc.accum[p * s.n + c] = w * 0.125f * static_cast<float>(c);
      acc.weight_sum[p] = 4.0f * w;
      acc.max_weight[p] = w;
    }
    finish.run(acc, 1.0f, 2.5e-7f, "candidates weighed against the floor", floor);
    const Frame f{s.n, s.width, s.height};
    const std::vector<float> ring = dyadic_ring(s, 3, 1);
    std::vector<float> out(2 * f.width * f.height * f.n, kSentinel);
    finish_reference(f, s.channels, ring, out, acc, 2, 1, 1.0f, floor);
    for (uint32_t y = 0; y < s.height; ++y) {
      for (uint32_t x = 0; x < s.width; ++x) {
        if ((size_t{y} * s.width + x) % 5 > 2) continue;
        for (uint32_t c = 0; c < s.channels; ++c) {
          ASSERT_NEAR(out[f.index(x, y, 1) + c], ring[f.index(x, y, 2) + c], 1e-6f)
              << "pixel " << x << ", " << y << " keeps its centre value";
        }
      }
    }
  }
  // Without a floor a pixel whose candidates weigh nothing keeps its centre
  // value only through the threshold, and a tiny best match lets the
  // candidates in.
  Accumulators acc = finish.cleared();
  for (size_t p = 0; p < acc.weight_sum.size(); ++p) {
    const float w = p % 2 == 0 ? 0.0f : std::ldexp(1.0f, -20);
    for (uint32_t c = 0; c < s.n; ++c) acc.accum[p * s.n + c] = w * 0.25f;
    acc.weight_sum[p] = 3.0f * w;
    acc.max_weight[p] = w;
  }
  finish.run(acc, 1.0f, 2.5e-7f, "no floor", 0.0f);
}

// A sequence of offsets (in-frame, crossing each border, beyond the frame,
// zero) added on the same accumulators, partners from two different slots
// and weights from two different planes, then once more with one plane
// bound for both as the stream does.
void adds_mirrored_partners(gpu::GpuClient& client, const Shape& s) {
  const Frame f{s.n, s.width, s.height};
  const size_t pixels = size_t{s.width} * s.height;
  const std::vector<float> ring = dyadic_ring(s, 3, 2);
  std::vector<float> weights_fwd(pixels), weights_bwd(pixels);
  for (size_t p = 0; p < pixels; ++p) {
    weights_fwd[p] = static_cast<float>(p % 17) / 16.0f;
    weights_bwd[p] = static_cast<float>((p * 5 + 3) % 17) / 16.0f;
  }
  Accumulators acc{std::vector<float>(pixels * s.n), std::vector<float>(pixels),
                   std::vector<float>(pixels)};
  for (size_t i = 0; i < acc.accum.size(); ++i) acc.accum[i] = static_cast<float>(i % 7) / 8.0f;
  for (size_t p = 0; p < pixels; ++p) {
    acc.weight_sum[p] = static_cast<float>(p % 3) / 4.0f;
    acc.max_weight[p] = p % 4 == 0 ? 0.875f : 0.0f;
  }

  auto input = upload(client, ring);
  auto fwd = upload(client, weights_fwd);
  auto bwd = upload(client, weights_bwd);
  DeviceAccumulators d = upload_accumulators(client, acc);
  const k::NlmAccumulateInfo info{.n = s.n, .width = s.width, .height = s.height};
  struct Offset {
    int x, y;
  };
  for (const Offset q : {Offset{1, 1}, Offset{-2, -1}, Offset{-1, 0}, Offset{2, -1}, Offset{0, 0},
                         Offset{40, 3}, Offset{0, -9}}) {
    LMX_ASSERT_OK(launch(client, info,
                         {.input = input.whole(),
                          .accum = d.accum.whole(),
                          .weight_sum = d.weight_sum.whole(),
                          .weights_fwd = fwd.whole(),
                          .weights_bwd = bwd.whole(),
                          .max_weight = d.max_weight.whole(),
                          .frame_fwd = 0,
                          .frame_bwd = 2,
                          .q_x = q.x,
                          .q_y = q.y}));
    accumulate_reference(f, ring, acc, weights_fwd, weights_bwd, 0, 2, q.x, q.y);
  }
  LMX_ASSERT_OK(launch(client, info,
                       {.input = input.whole(),
                        .accum = d.accum.whole(),
                        .weight_sum = d.weight_sum.whole(),
                        .weights_fwd = fwd.whole(),
                        .weights_bwd = fwd.whole(),
                        .max_weight = d.max_weight.whole(),
                        .frame_fwd = 1,
                        .frame_bwd = 1,
                        .q_x = -1,
                        .q_y = 1}));
  accumulate_reference(f, ring, acc, weights_fwd, weights_fwd, 1, 1, -1, 1);

  expect_same_floats(read_back<float>(client, d.accum), acc.accum, "accum");
  expect_same_floats(read_back<float>(client, d.weight_sum), acc.weight_sum, "weight_sum");
  expect_same_floats(read_back<float>(client, d.max_weight), acc.max_weight, "max_weight");
}

}  // namespace

std::vector<ReferenceCheck> finish_checks() {
  return {
      {"ClearedAccumulatorsGiveTheCentreFrame", cleared_accumulators_give_the_centre_frame},
      {"OneCandidateAveragesWithTheCentre",
       [](gpu::GpuClient& client) { on_every_shape(client, one_candidate_averages); }},
      {"ThresholdDecidesBetweenCentreAndMean",
       [](gpu::GpuClient& client) { on_every_shape(client, threshold_decides); }},
      {"TheCentreWeighsAtLeastTheFloor",
       [](gpu::GpuClient& client) {
         on_every_shape(client, the_centre_weighs_at_least_the_floor);
       }},
  };
}

std::vector<ReferenceCheck> accumulate_checks() {
  return {{"AddsMirroredPartnersWithClampedReads", [](gpu::GpuClient& client) {
             for (const Shape& s :
                  {Shape{33, 17, 4, 3}, Shape{3, 3, 1, 1}, Shape{1, 6, 2, 2}, Shape{20, 5, 1, 1}}) {
               SCOPED_TRACE(name_of(s));
               adds_mirrored_partners(client, s);
             }
           }}};
}

}  // namespace lumivex::test::kernels::nlmeans
