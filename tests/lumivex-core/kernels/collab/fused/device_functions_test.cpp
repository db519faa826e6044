// The device functions of the collaborative kernel's fused folder, run on
// the Vulkan device through small test kernels and compared with their CPU
// references: the stack and grid ladders, the strength-map factor, the
// pooled threshold at its boundaries and the covering-block table.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "lumivex-core/kernels/collab/device_test.hpp"
#include "lumivex-core/kernels/collab/fused/reference.hpp"
#include "lumivex-core/kernels/collab/fused/test_kernels.hpp"
#include "support/device.hpp"

namespace lumivex::test::kernels::collab::fused {
namespace {

using test::read_back;
using test::upload;

using CollabFusedFunctions = CollabDeviceTest;

// Dyadic values, so every sum and product of the ladders is exact.
float dyadic(uint32_t i, uint32_t salt) {
  return static_cast<float>(static_cast<int>((i * 2654435761u + salt * 40503u) % 61) - 30) / 8.0f;
}

TEST_F(CollabFusedFunctions, StackAndGridLaddersAndStrengthMap) {
  struct Case {
    uint32_t mode, k;
    const char* what;
  };
  std::vector<Case> cases;
  for (uint32_t k : {0u, 1u, 2u, 3u, 4u, 5u, 7u, 8u, 9u}) cases.push_back({0, k, "stack"});
  for (uint32_t mode : {1u, 2u}) {
    cases.push_back({mode, 0, "grid, random"});
    cases.push_back({mode, 0, "grid, ones"});
    cases.push_back({mode, 0, "grid, impulse"});
  }
  const uint32_t n = static_cast<uint32_t>(cases.size());
  std::vector<float> coefs(64 * n), vars(8 * n);
  std::vector<uint32_t> modes(2 * n);
  for (uint32_t i = 0; i < n; ++i) {
    modes[2 * i] = cases[i].mode;
    modes[2 * i + 1] = cases[i].k;
    const std::string what = cases[i].what;
    for (uint32_t m = 0; m < 64; ++m) {
      coefs[64 * i + m] = what == "grid, ones"      ? 1.0f
                          : what == "grid, impulse" ? (m < 8 ? 1.0f : 0.0f)
                                                    : dyadic(64 * i + m, 1);
    }
    for (uint32_t m = 0; m < 8; ++m) {
      vars[8 * i + m] = what == "grid, impulse" ? (m == 0 ? 1.0f : 0.0f)
                                                : static_cast<float>((i + m * 3) % 5 + 1) * 0.25f;
    }
  }
  // Four columns and three rows of cells; corners on multiples of 8, on 4
  // and at the right edge of frames 30 and 24 wide.
  const std::vector<float> map = {1.0f, 0.5f, 2.0f,   0.25f, 1.5f, 0.75f,
                                  3.0f, 4.0f, 0.125f, 1.0f,  2.5f, 0.5f};
  const std::array<std::array<uint32_t, 2>, 6> corners = {
      {{0, 0}, {8, 8}, {4, 0}, {4, 4}, {22, 0}, {16, 16}}};
  std::vector<uint32_t> xy(2 * n, 0);
  for (size_t c = 0; c < corners.size(); ++c) {
    xy[2 * c] = corners[c][0];
    xy[2 * c + 1] = corners[c][1];
  }
  std::vector<float> fwd_all(coefs.size()), inv_all(coefs.size()), var_all(vars.size());
  auto& gpu = client();
  auto fwd = zeros(coefs.size() * 4), inv = zeros(coefs.size() * 4),
       var_out = zeros(vars.size() * 4), strength = zeros(n * 4);
  const auto coef_buf = upload(gpu, coefs), var_buf = upload(gpu, vars),
             mode_buf = upload(gpu, modes), xy_buf = upload(gpu, xy), map_buf = upload(gpu, map);
  // One launch per ladder: units of the other ladders are overwritten by the
  // launch of their own.
  for (uint32_t mode = 0; mode < 3; ++mode) {
    run(lane_local_kernel(mode), 1,
        {coef_buf, var_buf, mode_buf, xy_buf, map_buf, fwd, inv, var_out, strength}, {n});
    const auto f = read_back<float>(gpu, fwd);
    const auto b = read_back<float>(gpu, inv);
    const auto v = read_back<float>(gpu, var_out);
    for (uint32_t i = 0; i < n; ++i) {
      if (cases[i].mode != mode) continue;
      for (uint32_t m = 0; m < 64; ++m) fwd_all[64 * i + m] = f[64 * i + m];
      for (uint32_t m = 0; m < 64; ++m) inv_all[64 * i + m] = b[64 * i + m];
      for (uint32_t m = 0; m < 8; ++m) var_all[8 * i + m] = v[8 * i + m];
    }
  }
  const std::vector<float>& f = fwd_all;
  const std::vector<float>& b = inv_all;
  const std::vector<float>& v = var_all;
  const auto s = read_back<float>(gpu, strength);
  for (uint32_t i = 0; i < n; ++i) {
    SCOPED_TRACE(std::string(cases[i].what) + ", mode " + std::to_string(cases[i].mode) + ", k " +
                 std::to_string(cases[i].k));
    Coefficients c;
    Variances var;
    std::copy_n(&coefs[64 * i], 64, c.begin());
    std::copy_n(&vars[8 * i], 8, var.begin());
    const uint32_t frames = cases[i].mode == 1 ? 2 : 4;
    if (cases[i].mode == 0) {
      stack_variance_ladder(var, cases[i].k);
      stack_haar_fwd(c, cases[i].k);
    } else {
      grid_variance(var, frames);
      grid_fwd(c, frames);
    }
    for (uint32_t m = 0; m < 64; ++m) ASSERT_EQ(f[64 * i + m], c[m]) << "forward entry " << m;
    for (uint32_t m = 0; m < 8; ++m) EXPECT_EQ(v[8 * i + m], var[m]) << "variance " << m;
    if (cases[i].mode == 0) {
      stack_haar_inv(c, cases[i].k);
    } else {
      grid_inv(c, frames);
    }
    for (uint32_t m = 0; m < 64; ++m) {
      ASSERT_EQ(b[64 * i + m], c[m]) << "inverse entry " << m;
      EXPECT_NEAR(b[64 * i + m], coefs[64 * i + m], 4e-6f) << "round trip entry " << m;
    }
    // The stack ladder never touches positions at or past the largest power
    // of two within k.
    if (cases[i].mode == 0) {
      const uint32_t reach = cases[i].k >= 8 ? 8 : cases[i].k >= 4 ? 4 : cases[i].k >= 2 ? 2 : 0;
      for (uint32_t m = 8 * reach; m < 64; ++m) EXPECT_EQ(f[64 * i + m], coefs[64 * i + m]);
    }
    if (std::string(cases[i].what) == "grid, ones") {
      for (uint32_t col = 0; col < 8; ++col) {
        EXPECT_EQ(f[64 * i + col], 2.8284268f);
        for (uint32_t m = 1; m < 8; ++m) EXPECT_EQ(f[64 * i + 8 * m + col], 0.0f);
        for (uint32_t m = 0; m < 8; ++m) EXPECT_EQ(b[64 * i + 8 * m + col], 0.99999988f);
      }
    }
    if (std::string(cases[i].what) == "grid, impulse") {
      const float a = 0.35355335f, h = 0.49999997f;
      const std::array<float, 8> two = {a, a, a, a, h, h, 0, 0};
      const std::array<float, 8> four = {a, a, h, 0, a, a, h, 0};
      const std::array<float, 8> var_two = {0.125f, 0.125f, 0.125f, 0.125f, 0.25f, 0.25f, 0, 0};
      const std::array<float, 8> var_four = {0.125f, 0.125f, 0.25f, 0, 0.125f, 0.125f, 0.25f, 0};
      for (uint32_t m = 0; m < 8; ++m) {
        EXPECT_EQ(f[64 * i + 8 * m], frames == 2 ? two[m] : four[m]) << "position " << m;
        EXPECT_EQ(v[8 * i + m], frames == 2 ? var_two[m] : var_four[m]) << "position " << m;
      }
    }
  }
  for (size_t c = 0; c < corners.size(); ++c) {
    EXPECT_EQ(s[c], strength_map_scale(map, kMapCols, kMapRows, corners[c][0], corners[c][1]))
        << "corner " << corners[c][0] << ", " << corners[c][1];
  }
  EXPECT_EQ(s[0], 1.0f);                   // one cell, four times
  EXPECT_EQ(s[2], (1.0f + 0.5f) * 0.5f);   // two cells side by side
  EXPECT_EQ(s[4], (2.0f + 0.25f) * 0.5f);  // x = 22: columns 2 and 3
}

TEST_F(CollabFusedFunctions, PooledThresholdAtItsBoundaries) {
  constexpr uint32_t kGroups = 8;
  const std::array<float, 8> profile = {1.0f, 0.5f, 2.0f, 1.0f, 0.25f, 1.0f, 0.5f, 1.0f};
  const std::array<float, 8> flat = {1, 1, 1, 1, 1, 1, 1, 1};
  std::vector<std::array<Coefficients, 8>> coefs(kGroups);
  std::vector<std::array<Variances, 8>> vars(kGroups);
  std::vector<uint32_t> counts(kGroups, 8);
  std::vector<float> lambdas(2 * kGroups, 1.0f);
  for (uint32_t g = 0; g < kGroups; ++g) {
    for (uint32_t l = 0; l < 8; ++l) {
      for (uint32_t m = 0; m < 64; ++m) coefs[g][l][m] = dyadic(512 * g + 64 * l + m, g) * 0.5f;
      for (uint32_t m = 0; m < 8; ++m) vars[g][l][m] = static_cast<float>(1u << ((g + l + m) % 3));
    }
    lambdas[2 * g] = 0.5f * static_cast<float>(1 + g % 3);
    lambdas[2 * g + 1] = static_cast<float>(1 + g % 2);
  }
  // Group 0: every coefficient 0: only the group's DC survives.
  for (auto& lane : coefs[0]) lane.fill(0.0f);
  // Group 1: every coefficient large: all survive.
  for (auto& lane : coefs[1]) lane.fill(64.0f);
  counts[1] = 4;
  // Group 2: two members: positions 2 .. 7 come back unchanged.
  counts[2] = 2;
  // Group 3 (flat profile, unit variances, lambdas 1): pools exactly at
  // their thresholds, and a DC exactly at its plain threshold.
  for (auto& lane : coefs[3]) lane.fill(0.0f);
  for (auto& lane : vars[3]) lane.fill(1.0f);
  lambdas[6] = lambdas[7] = 1.0f;
  auto set = [&](uint32_t lane, uint32_t m, uint32_t c, float x) { coefs[3][lane][8 * m + c] = x; };
  // Lane 3, c = 4: a five-member pool of 5.
  set(3, 0, 4, 1);
  set(2, 0, 4, 1);
  set(4, 0, 4, 1);
  set(3, 0, 3, 1);
  set(3, 0, 5, 1);
  // Lane 7, c = 7: a three-member pool of 3.
  set(7, 2, 7, 1);
  set(6, 2, 7, 1);
  set(7, 2, 6, 1);
  // Lane 1, c = 0 and lane 0, c = 1 pool without the DC: 3 against 3.
  set(1, 3, 0, 1);
  set(2, 3, 0, 1);
  set(1, 3, 1, 1);
  set(0, 4, 1, 1);
  set(0, 4, 2, 1);
  set(1, 4, 1, 1);
  // Lane 0's DC of position 5 exactly at lambda x sqrt(4) = 2, and its own
  // energy large but outside every pool.
  vars[3][0][5] = 4.0f;
  set(0, 5, 0, 2.0f);
  set(0, 6, 0, 100.0f);
  // Lane 1, c = 0 next to that DC: a pool of 2 that the DC would lift.
  set(1, 6, 0, 1);
  set(1, 6, 1, 1);

  const uint32_t units = 8 * kGroups;
  std::vector<float> flat_coefs(64 * units), flat_vars(8 * units);
  for (uint32_t g = 0; g < kGroups; ++g) {
    for (uint32_t l = 0; l < 8; ++l) {
      std::copy(coefs[g][l].begin(), coefs[g][l].end(), &flat_coefs[64 * (8 * g + l)]);
      std::copy(vars[g][l].begin(), vars[g][l].end(), &flat_vars[8 * (8 * g + l)]);
    }
  }
  // Group 3 runs with a flat profile: give it its own launch.
  auto& gpu = client();
  for (bool flat_run : {false, true}) {
    SCOPED_TRACE(flat_run ? "flat profile" : "profile");
    const std::array<float, 8>& prof = flat_run ? flat : profile;
    auto out = zeros(flat_coefs.size() * 4), kept = zeros(units * 4);
    run(pooled_kernel(), 1,
        {upload(gpu, flat_coefs), upload(gpu, flat_vars), upload(gpu, counts), upload(gpu, lambdas),
         upload(gpu, std::vector<float>(prof.begin(), prof.end())), out, kept});
    const auto got = read_back<float>(gpu, out);
    const auto got_kept = read_back<float>(gpu, kept);
    for (uint32_t g = 0; g < kGroups; ++g) {
      if (flat_run != (g == 3)) continue;
      SCOPED_TRACE("group " + std::to_string(g));
      auto want = coefs[g];
      const auto want_kept =
          pooled_threshold(want, vars[g], prof, counts[g], lambdas[2 * g], lambdas[2 * g + 1]);
      for (uint32_t l = 0; l < 8; ++l) {
        EXPECT_EQ(got_kept[8 * g + l], want_kept[l]) << "lane " << l;
        for (uint32_t m = 0; m < 64; ++m) {
          ASSERT_EQ(got[64 * (8 * g + l) + m], want[l][m]) << "lane " << l << " entry " << m;
        }
      }
    }
    if (!flat_run) {
      // Zero coefficients: lane 0 keeps the group DC, variance v0 x p0.
      EXPECT_EQ(got_kept[0], vars[0][0][0] * profile[0] * profile[0]);
      for (uint32_t l = 1; l < 8; ++l) EXPECT_EQ(got_kept[l], 0.0f);
      // All kept over four members.
      for (uint32_t l = 0; l < 8; ++l) {
        float want = 0.0f;
        for (uint32_t m = 0; m < 4; ++m) want += (vars[1][l][m] * profile[l]) * 7.25f;
        EXPECT_EQ(got_kept[8 + l], want) << "lane " << l;
      }
      for (uint32_t l = 0; l < 8; ++l) {
        for (uint32_t m = 16; m < 64; ++m) {
          EXPECT_EQ(got[64 * (16 + l) + m], coefs[2][l][m]) << "member past the count";
        }
      }
    } else {
      const float* g3 = &got[64 * 24];
      auto at = [&](uint32_t lane, uint32_t m, uint32_t c) { return g3[64 * lane + 8 * m + c]; };
      EXPECT_EQ(at(3, 0, 4), 1.0f);
      EXPECT_EQ(at(2, 0, 4), 0.0f);
      EXPECT_EQ(at(7, 2, 7), 1.0f);
      EXPECT_EQ(at(1, 3, 0), 1.0f);
      EXPECT_EQ(at(0, 4, 1), 1.0f);
      EXPECT_EQ(at(0, 5, 0), 2.0f);
      EXPECT_EQ(at(0, 6, 0), 100.0f);
      EXPECT_EQ(at(1, 6, 0), 0.0f);
    }
  }
}

TEST_F(CollabFusedFunctions, CoveringBlockTable) {
  struct Case {
    uint32_t blk_step, blksize, blocks, pos, lo, hi;
  };
  const std::vector<Case> worked = {
      {8, 16, 20, 8, 0, 1},  {8, 16, 20, 12, 1, 1},    {8, 16, 20, 0, 0, 0},
      {8, 16, 20, 5, 0, 0},  {8, 16, 20, 150, 18, 18}, {8, 16, 20, 200, 19, 19},
      {4, 16, 40, 12, 1, 3}, {8, 8, 20, 16, 2, 2},     {8, 8, 20, 10, 1, 1},
  };
  auto& gpu = client();
  for (const auto& [step, size] : {std::pair<uint32_t, uint32_t>{8, 16}, {4, 16}, {8, 8}}) {
    SCOPED_TRACE("blocks of " + std::to_string(size) + " every " + std::to_string(step));
    std::vector<uint32_t> pos;
    std::vector<std::array<uint32_t, 2>> want;
    const uint32_t blocks = step == 4 ? 40 : 20;
    for (const Case& c : worked) {
      if (c.blk_step != step || c.blksize != size) continue;
      pos.push_back(c.pos);
      want.push_back({c.lo, c.hi});
    }
    for (uint32_t p = 0; p < 40; ++p) {
      pos.push_back(p * 7 % 211);
      want.push_back(covering_blocks(pos.back(), blocks, step, size));
    }
    auto out = zeros(pos.size() * 8);
    run(covering_kernel(step, size), 1, {upload(gpu, pos), out},
        {static_cast<uint32_t>(pos.size()), blocks});
    const auto got = read_back<uint32_t>(gpu, out);
    for (size_t i = 0; i < pos.size(); ++i) {
      EXPECT_EQ(got[2 * i], want[i][0]) << "lo at " << pos[i];
      EXPECT_EQ(got[2 * i + 1], want[i][1]) << "hi at " << pos[i];
    }
  }
}

}  // namespace
}  // namespace lumivex::test::kernels::collab::fused
