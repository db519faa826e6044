// The per-channel filtering of the collaborative kernel, as a dialect
// include: the plain hard threshold of one coefficient and filter_channel,
// which loads a channel of the group's eight members, takes the 2-D DCT of
// every member and the Haar transform along the group (grid form for an
// adopted trajectory grid, else stack form), thresholds (pooled or plain),
// derives the group weight in channel 0, transforms back and scatters every
// present member into the accumulators of its own frame.
//
// Lane l holds column l of every member patch: after loading, entry 8m + j
// of group_coef is row j of member m; after the forward transforms entry 8m
// + u is the coefficient of group position m at frequencies (l, u), whose
// noise variance is sigma[c]^2 x (ladder factor of m) x dct_profile[u] x
// dct_profile[l].
//
// filter_channel shuffles within the group (transposes, the weight's sum, the
// pooled threshold), so all eight lanes of a group call it together, valid
// reference or not; only the group-weight store and the scatter are gated by
// ref_valid.
//
// The scatter of the filtered members is the one step with a form per
// device (scatter_sources below): every form adds the same fixed-point
// contributions, and integer additions land in any order with the same sums.
//
// Needs: kDct8Source, kTransformsSource, kStackLaddersSource, aggregate_sources,
// and kPlaneOpsSource (with GRID_FORM also kGridSource;
// with POOLED kPooledSource) before it, then a scatter form; the buffers
// ring, sigma, dct_profile and group_weight and the scalars weight_scale,
// accum_scale and pool_ratio; the int constants GRID_FORM, GRID_FRAMES and
// POOLED. Depends on: nothing else. Thread safety: constants.
#pragma once

#include <string_view>

#include "kernels/common/device_form.hpp"

namespace lumivex::core::kernels::collab::fused {

// scatter_members, as a GPU runs it: the eight members written out, each
// scattered when it is one of the first `members`.
inline constexpr std::string_view kScatterUnrolledSource = R"(
void scatter_members(ARRAY_PARAM(float, group_coef, 64), ARRAY_PARAM(uint, group_pos, 8),
                     ARRAY_PARAM(uint, member_slot, 8), ARRAY_PARAM(float, taps, 8), uint members,
                     uint lane, uint c, float weight) {
  UNROLL for (uint m = 0u; m < 8u; ++m) {
    if (m < members) {
      uint p = group_pos[m];
      UNROLL for (uint r = 0u; r < 8u; ++r) {
        scatter_pixel(group_coef[8u * m + r], weight * taps[r],
                      scatter_index(unpack_x(p), unpack_y(p), r, lane, member_slot[m]), c == 0u, c,
                      accum_scale);
      }
    }
  }
}
)";

// scatter_members for the CPU adapter: a run-time loop over the members, so
// the kernel holds one copy of the scatter's sixteen atomic adds instead of
// eight. The CPU adapter's compiler turns each atomic add into a loop over
// the lanes, and eight written-out copies took half of the kernel's driver
// compile (some 2 of 3.5 s); its branches also run both ways, so a member
// past `members` cost its adds' loops where the loop stops. The member's
// values are chosen by selects, so every index into the private arrays stays
// a constant (a run-time index keeps an array in memory on that compiler).
inline constexpr std::string_view kScatterLoopSource = R"(
void scatter_members(ARRAY_PARAM(float, group_coef, 64), ARRAY_PARAM(uint, group_pos, 8),
                     ARRAY_PARAM(uint, member_slot, 8), ARRAY_PARAM(float, taps, 8), uint members,
                     uint lane, uint c, float weight) {
  // Tested at its end, a group with no member masked: the CPU adapter runs a
  // loop's body once more, with no lane active, when its test comes first.
  uint m = 0u;
  do {
    uint p = group_pos[0];
    uint slot = member_slot[0];
    float row[8];
    UNROLL for (uint r = 0u; r < 8u; ++r) {
      row[r] = group_coef[r];
    }
    UNROLL for (uint k = 1u; k < 8u; ++k) {
      bool hit = m == k;
      p = hit ? group_pos[k] : p;
      slot = hit ? member_slot[k] : slot;
      UNROLL for (uint r = 0u; r < 8u; ++r) {
        row[r] = hit ? group_coef[8u * k + r] : row[r];
      }
    }
    if (m < members) {
      UNROLL for (uint r = 0u; r < 8u; ++r) {
        scatter_pixel(row[r], weight * taps[r], scatter_index(unpack_x(p), unpack_y(p), r, lane, slot),
                      c == 0u, c, accum_scale);
      }
    }
    m = m + 1u;
  } while (m < members);
}
)";

// The scatter include of a form: written out for Direct, the loop for
// FewerReads.
inline std::string_view scatter_source(kernels::DeviceForm form) {
  return form == kernels::DeviceForm::FewerReads ? kScatterLoopSource : kScatterUnrolledSource;
}

inline constexpr std::string_view kFilteringSource = R"(
// Keeps coefficient (m, u) when |x| >= thr_scale sqrt(its variance), and
// always the group's DC (lane 0, m = 0, u = 0); adds the variance of a kept
// coefficient to kept_var and zeroes a dropped one. NaN is dropped.
void hard_threshold(ARRAY_PARAM(float, group_coef, 64), ARRAY_PARAM(float, member_var, 8),
                    float freq_profile, uint u, uint m, float thr_scale, uint lane,
                    INOUT(float) kept_var) {
  float a = group_coef[u + 8u * m];
  float coef_var = member_var[m] * freq_profile;
  float t = thr_scale * sqrt(coef_var);
  bool keep = abs(a) >= t;
  if (u == 0u && m == 0u) {
    if (lane == 0u) {
      keep = true;
    }
  }
  if (keep) {
    kept_var += coef_var;
  } else {
    group_coef[u + 8u * m] = 0.0f;
  }
}

// The 2-D DCT (forward, or inverse with `inverse`) of every member's patch,
// one column per lane.
void members_dct(ARRAY_PARAM(float, group_coef, 64), bool inverse, uint lane) {
  UNROLL for (uint m = 0u; m < 8u; ++m) {
    float row_regs[8];
    UNROLL for (uint j = 0u; j < 8u; ++j) {
      row_regs[j] = group_coef[8u * m + j];
    }
    if (inverse) {
      dct8_reg_inv(row_regs);
    } else {
      dct8_reg_fwd(row_regs);
    }
    transpose8(row_regs, lane);
    if (inverse) {
      dct8_reg_inv(row_regs);
    } else {
      dct8_reg_fwd(row_regs);
    }
    UNROLL for (uint j = 0u; j < 8u; ++j) {
      group_coef[8u * m + j] = row_regs[j];
    }
  }
}

// The transform along the group, and the noise variances it gives each
// position: over the frames-by-seeds grid when the group is an adopted
// trajectory grid, else along the stack of its group_size members.
void group_variance(ARRAY_PARAM(float, member_var, 8), bool grid_full, uint group_size) {
#if GRID_FORM
  if (grid_full) {
    grid_variance(member_var, uint(GRID_FRAMES));
    return;
  }
#endif
  stack_variance_ladder(member_var, group_size);
}

void group_transform(ARRAY_PARAM(float, group_coef, 64), bool inverse, bool grid_full,
                     uint group_size) {
#if GRID_FORM
  if (grid_full) {
    if (inverse) {
      grid_inv(group_coef, uint(GRID_FRAMES));
    } else {
      grid_fwd(group_coef, uint(GRID_FRAMES));
    }
    return;
  }
#endif
  if (inverse) {
    stack_haar_inv(group_coef, group_size);
  } else {
    stack_haar_fwd(group_coef, group_size);
  }
}

// Channel c of the group (a run-time loop of the kernel): load, transform,
// threshold, weigh (channel 0 sets scatter_weight and stores the group
// weight), transform back, scatter.
void filter_channel(uint c, ARRAY_PARAM(uint, group_pos, 8), ARRAY_PARAM(uint, member_slot, 8),
                    ARRAY_PARAM(float, taps, 8), uint lane, bool grid_full, uint group_size,
                    float lambda_eff, float lambda_map, float profile_lane, bool ref_valid,
                    uint ref_index, INOUT(float) scatter_weight) {
  float chan_var = sigma[c] * sigma[c];
  float group_coef[64];
  float member_var[8];
  UNROLL for (uint m = 0u; m < 8u; ++m) {
    uint p = group_pos[m];
    uint x = unpack_x(p);
    uint y = unpack_y(p);
    member_var[m] = chan_var;
    UNROLL for (uint j = 0u; j < 8u; ++j) {
      PIX v = read_line(ring, x + lane, y + j, member_slot[m]);
      group_coef[8u * m + j] = PIX_LANE(v, c);
    }
  }
  group_variance(member_var, grid_full, group_size);
  members_dct(group_coef, false, lane);
  group_transform(group_coef, false, grid_full, group_size);

  // Only the first channel carries the noise-curve level.
  float thr_scale = c == 0u ? lambda_eff : lambda_map;
  float kept_var = 0.0f;
#if POOLED
  kept_var = pooled_threshold(group_coef, member_var, profile_lane, lane, group_size,
                              thr_scale * pool_ratio, thr_scale);
#else
  UNROLL for (uint u = 0u; u < 8u; ++u) {
    float freq_profile = dct_profile[u] * profile_lane;
    UNROLL for (uint m = 0u; m < 8u; ++m) {
      if (m < group_size) {
        hard_threshold(group_coef, member_var, freq_profile, u, m, thr_scale, lane, kept_var);
      }
    }
  }
#endif
  // One weight serves every channel: the reciprocal of the noise variance
  // that the first channel kept, 0 when that is not finite.
  if (c == 0u) {
    float kept_sum = plane_ssd_reduce8(kept_var);
    float shrink_weight = safe_reciprocal(kept_sum, 1.0e-12f);
    if (ref_valid && lane == 0u) {
      group_weight[ref_index] = shrink_weight;
    }
    scatter_weight = shrink_weight * weight_scale;
  }

  group_transform(group_coef, true, grid_full, group_size);
  members_dct(group_coef, true, lane);
  scatter_members(group_coef, group_pos, member_slot, taps, ref_valid ? group_size : 0u, lane, c,
                  scatter_weight);
}
)";

}  // namespace lumivex::core::kernels::collab::fused
