// nlm_bilateral against its CPU reference, as the kernel registry runs it on
// every device: borders, frames smaller than a tile, a workgroup whose tile
// lies inside the frame (unclamped reads), width 1.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kernels/nlmeans/nlm_bilateral.hpp"
#include "lumivex-core/kernels/nlmeans/reference.hpp"
#include "lumivex-core/kernels/nlmeans/reference_checks.hpp"
#include "support/device.hpp"

namespace lumivex::test::kernels::nlmeans {
namespace {

namespace k = core::kernels::nlmeans;

struct BilateralCase {
  uint32_t width, height, n, channels, radius;
  float sigma_s, sigma_r;
};

std::string name_of(const BilateralCase& c) {
  return std::to_string(c.width) + "x" + std::to_string(c.height) + ", " + std::to_string(c.n) +
         " lanes, radius " + std::to_string(c.radius);
}

// Slot 1 of a two-slot ring is filtered into slot 1 of the guide ring; slot 0
// of the guide ring keeps its values. exp differs between the device and the
// CPU by an ulp or two, hence the tolerance.
void matches_the_reference(gpu::GpuClient& client, const BilateralCase& c) {
  const Frame f{c.n, c.width, c.height};
  const size_t slot_len = size_t{c.width} * c.height * c.n;
  std::vector<float> ring(2 * slot_len);
  for (size_t i = 0; i < ring.size(); ++i) {
    const bool spare = c.n == 4 && i % 4 == 3;
    ring[i] = spare ? 0.0f : static_cast<float>((i * 29 + i / 7) % 64) / 64.0f;
  }
  const float inv_s = 1.0f / (c.sigma_s * (c.sigma_s + c.sigma_s));
  const float inv_r = 1.0f / ((c.sigma_r + c.sigma_r) * c.sigma_r);
  auto input = upload(client, ring);
  auto output = upload(client, std::vector<float>(2 * slot_len, -7.0f));
  const k::NlmBilateralInfo info{.n = c.n,
                                 .width = c.width,
                                 .height = c.height,
                                 .channels = c.channels,
                                 .radius = c.radius,
                                 .block_x = 32,
                                 .block_y = 8};
  LMX_ASSERT_OK(launch(client, info,
                       {.input = input.whole(),
                        .output = output.whole(),
                        .frame = 1,
                        .inv_two_sigma_s_sq = inv_s,
                        .inv_two_sigma_r_sq = inv_r}));
  std::vector<float> want(2 * slot_len, -7.0f);
  bilateral_reference(f, c.channels, c.radius, ring, want, 1, inv_s, inv_r);
  expect_near_floats(read_back<float>(client, output), want, 2e-6f, 1e-5f, "guide ring");
}

}  // namespace

std::vector<ReferenceCheck> bilateral_checks() {
  return {{"MatchesTheReference", [](gpu::GpuClient& client) {
             for (const BilateralCase& c : {BilateralCase{20, 5, 1, 1, 1, 0.5f, 0.1f},
                                            BilateralCase{33, 9, 4, 3, 2, 1.0f, 0.2f},
                                            BilateralCase{3, 3, 2, 2, 3, 1.5f, 0.3f},
                                            BilateralCase{1, 7, 1, 1, 2, 1.0f, 0.05f},
                                            // Workgroup (1, 1) has its whole tile inside the
                                            // frame.
                                            BilateralCase{70, 20, 1, 1, 1, 0.5f, 0.25f},
                                            BilateralCase{66, 18, 2, 2, 1, 0.5f, 1000.0f}}) {
               SCOPED_TRACE(name_of(c));
               matches_the_reference(client, c);
             }
           }}};
}

}  // namespace lumivex::test::kernels::nlmeans
