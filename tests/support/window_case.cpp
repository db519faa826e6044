/*
 * Builds the inputs and expected-value checks that the window kernel tests share. A case expands
 * into the forms worth compiling, a ring and preloaded accumulators are generated for it, and the
 * accumulators go to the device and come back for comparison. Rings and accumulators are computed
 * from the case, the slot count and the seed alone, so repeated calls within one build give
 * identical data. Comparison is either exact, for two forms of one pass, or within a tolerance,
 * for a CPU reference.
 */
#include "support/window_case.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "support/device.hpp"

namespace lumivex::test {

std::string name_of(const WindowCase& c) {
  return std::to_string(c.width) + "x" + std::to_string(c.height) + ", " + std::to_string(c.n) +
         " lanes, P " + std::to_string(c.patch_radius) + ", S " + std::to_string(c.search_radius);
}

std::string name_of(const FormCase& c) {
  return name_of(c.shape) + (c.unrolled ? ", written out" : ", loop") +
         (c.lanes ? ", lanes shape" : "");
}

std::vector<WindowCase> quick_to_unroll(const std::vector<WindowCase>& cases) {
  std::vector<WindowCase> out;
  for (const WindowCase& c : cases) {
    // A one-pixel-wide frame passes whatever its radii are; the lanes rule below has no such
    // exception.
    if ((c.search_radius <= 1 && c.patch_radius <= 1) || c.width == 1) out.push_back(c);
  }
  return out;
}

bool lanes_quick_to_unroll(const WindowCase& c) {
  return c.search_radius <= 1 && c.patch_radius <= 1;
}

std::vector<FormCase> window_forms(const std::vector<WindowCase>& cases, bool lanes) {
  std::vector<FormCase> out;
  for (const WindowCase& c : cases) out.push_back({.shape = c, .unrolled = false, .lanes = lanes});
  for (const WindowCase& c : cases) {
    // The tile rule is applied to a list of one case, so its condition is written in a single
    // place.
    const bool quick = lanes ? lanes_quick_to_unroll(c) : !quick_to_unroll({c}).empty();
    if (quick) out.push_back({.shape = c, .unrolled = true, .lanes = lanes});
  }
  return out;
}

std::vector<float> noisy_window_ring(const WindowCase& c, uint32_t slots, uint32_t seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<float> noise(0.0f, 0.02f);
  // Widening `slots` first makes the whole product size_t arithmetic instead of 32-bit.
  std::vector<float> ring(size_t{slots} * c.width * c.height * c.n);
  for (size_t i = 0; i < ring.size(); ++i) {
    // Lanes vary fastest, then x, y and slot. With width 4, height 3 and 2 lanes, i = 29 is pixel
    // 14: x 2, y 0, slot 1, lane 1.
    const size_t pixel = i / c.n;
    const auto x = static_cast<float>(pixel % c.width);
    const auto y = static_cast<float>(pixel / c.width % c.height);
    const auto slot = static_cast<float>(pixel / (size_t{c.width} * c.height));
    const auto lane = static_cast<float>(i % c.n);
    const float texture = 0.05f * std::sin(0.7f * x + 0.3f * slot + lane) *
                          std::cos(0.45f * y - 0.2f * slot + 0.5f * lane);
    const bool spare = c.n == 4 && i % 4 == 3;
    // A spare lane draws no noise, so the random sequence advances only on lanes that carry data.
    ring[i] = spare ? 0.0f : 0.5f + texture + noise(rng);
  }
  return ring;
}

std::vector<float> window_ring(const WindowCase& c, uint32_t slots, uint32_t seed) {
  std::vector<float> ring(size_t{slots} * c.width * c.height * c.n);
  for (size_t i = 0; i < ring.size(); ++i) {
    const bool spare = c.n == 4 && i % 4 == 3;
    // For i = 10 and seed 1 this is (130 + 7 + 2) % 32 = 11, giving 11/32, which a float holds
    // exactly.
    ring[i] = spare ? 0.0f : static_cast<float>((i * 13 + seed * 7 + i / 5) % 32) / 32.0f;
  }
  return ring;
}

Accumulators preloaded_accumulators(const WindowCase& c) {
  const size_t pixels = size_t{c.width} * c.height;
  Accumulators a{std::vector<float>(pixels * c.n), std::vector<float>(pixels),
                 std::vector<float>(pixels)};
  for (size_t i = 0; i < a.accum.size(); ++i) a.accum[i] = static_cast<float>(i % 5) * 0.25f;
  for (size_t p = 0; p < pixels; ++p) {
    a.weight_sum[p] = static_cast<float>(p % 2);
    // Periods of 5, 2 and 3 keep the three accumulators from sharing one pattern, so swapped
    // buffers would show.
    a.max_weight[p] = p % 3 == 0 ? 1.0f : 0.0f;
  }
  return a;
}

DeviceAccumulators upload_accumulators(gpu::GpuClient& client, const Accumulators& a) {
  return {upload(client, a.accum), upload(client, a.weight_sum), upload(client, a.max_weight)};
}

Accumulators read_accumulators(gpu::GpuClient& client, const DeviceAccumulators& d) {
  return {read_back<float>(client, d.accum), read_back<float>(client, d.weight_sum),
          read_back<float>(client, d.max_weight)};
}

void expect_same_accumulators(const Accumulators& got, const Accumulators& want) {
  expect_same_floats(got.accum, want.accum, "accum");
  expect_same_floats(got.weight_sum, want.weight_sum, "weight_sum");
  expect_same_floats(got.max_weight, want.max_weight, "max_weight");
}

void expect_reference_accumulators(const Accumulators& got, const Accumulators& want) {
  expect_near_floats(got.accum, want.accum, 1e-6f, 1e-5f, "accum");
  expect_near_floats(got.weight_sum, want.weight_sum, 1e-6f, 1e-5f, "weight_sum");
  expect_near_floats(got.max_weight, want.max_weight, 1e-6f, 1e-5f, "max_weight");
}

}  // namespace lumivex::test
