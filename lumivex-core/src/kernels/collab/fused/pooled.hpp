// The pooled hard threshold of the collaborative filter, as a dialect
// include: floored_reciprocal, coefficient_energy and pooled_threshold.
//
// Each coefficient is kept when the mean noise-normalised energy of its
// cross-shaped neighbourhood in the (lane, value index) plane of its stack
// position (itself, the same coefficient in the adjacent lanes, its adjacent
// coefficients in its own lane) reaches pool_lambda^2. The 2-D DC of every
// stack position (lane 0, value 0) adds no energy to any pool and is decided
// alone by the plain test |x| >= plain_lambda sqrt(variance); the group's DC
// (stack position 0) is always kept. Energies come from the coefficients as
// they were on entry. Positions at or beyond member_count are neither zeroed
// nor counted. The result, the lane's sum of the noise variances of the kept
// coefficients, is the lane's share of the group-weight statistic.
//
// All eight lanes of a group call pooled_threshold together, in uniform
// control flow (one shuffle up and one down per coefficient).
//
// Needs: a float buffer `dct_profile` of 8 entries. Depends on: nothing else.
// Thread safety: constants.
#pragma once

#include <string_view>

namespace lumivex::core::kernels::collab::fused {

inline constexpr std::string_view kPooledSource = R"(
float floored_reciprocal(float x) { return 1.0f / max(x, 1e-20f); }

float coefficient_energy(float c, float inv_var, float var) {
  return ((c * c) * inv_var) * floored_reciprocal(var);
}

float pooled_threshold(ARRAY_PARAM(float, coeffs, 64), ARRAY_PARAM(float, stack_var, 8),
                       float lane_profile, uint lane, uint member_count, float pool_lambda,
                       float plain_lambda) {
  bool up_ok = lane > 0u;
  bool down_ok = lane < 7u;
  bool is_dc_lane = lane == 0u;
  float n = (1.0f + (up_ok ? 1.0f : 0.0f)) + (down_ok ? 1.0f : 0.0f);
  float t2 = pool_lambda * pool_lambda;
  float thr_c0 = t2 * (n + (lane == 1u ? 0.0f : 1.0f));
  float thr_c1 = t2 * (n + (lane == 0u ? 1.0f : 2.0f));
  float thr_mid = t2 * (n + 2.0f);
  float thr_c7 = t2 * (n + 1.0f);
  float kept_variance = 0.0f;
  UNROLL for (uint m = 0u; m < 8u; ++m) {
    float v_m = stack_var[m] * lane_profile;
    float inv_m = floored_reciprocal(v_m);
    float cur = is_dc_lane ? 0.0f : coefficient_energy(coeffs[8u * m], inv_m, dct_profile[0]);
    float prev = 0.0f;
    float kept_profile = 0.0f;
    UNROLL for (uint c = 0u; c < 8u; ++c) {
      float x = coeffs[8u * m + c];
      float p_c = dct_profile[c];
      float next = 0.0f;
      if (c < 7u) {
        next = coefficient_energy(coeffs[8u * m + c + 1u], inv_m, dct_profile[c + 1u]);
      }
      float up = shuffle8_up(cur, 1u);
      float down = shuffle8_down(cur, 1u);
      float pool = (cur + (down_ok ? down : 0.0f)) + (up_ok ? up : 0.0f);
      if (c > 0u) {
        pool += prev;
      }
      if (c < 7u) {
        pool += next;
      }
      float thr = thr_mid;
      if (c == 0u) {
        thr = thr_c0;
      } else if (c == 1u) {
        thr = thr_c1;
      } else if (c == 7u) {
        thr = thr_c7;
      }
      bool keep = pool >= thr;
      if (c == 0u) {
        bool plain = abs(x) >= plain_lambda * sqrt(v_m * p_c);
        keep = is_dc_lane ? plain : keep;
        if (m == 0u) {
          keep = keep || is_dc_lane;
        }
      }
      bool valid = m < member_count;
      kept_profile += keep ? p_c : 0.0f;
      coeffs[8u * m + c] = (valid && !keep) ? 0.0f : x;
      prev = cur;
      cur = next;
    }
    if (m < member_count) {
      kept_variance += kept_profile * v_m;
    }
  }
  return kept_variance;
}
)";

}  // namespace lumivex::core::kernels::collab::fused
