// The Haar and variance transforms over a complete frames-by-seeds grid of
// eight members, as a dialect include: grid_fwd, grid_inv and grid_variance,
// built from strided ladders and levels.
//
// Grid form: stack position m = s x frames + f, frame index f (0 the seed
// itself) running fastest, seed s = 0 .. 8 / frames - 1. The forward
// transform runs, per column, the frame axis of every seed and then the seed
// axis of every frame index; the inverse runs the same levels in exactly the
// reverse order. `frames` is 2 or 4 and the caller passes a constant, so
// every index is a constant once the compiler unrolls.
//
// Needs: HAAR_C from kernels/collab/transforms.hpp before it. Depends on:
// nothing else. Thread safety: constants.
#pragma once

#include <string_view>

namespace lumivex::core::kernels::collab::fused {

inline constexpr std::string_view kGridSource = R"(
// One level of length len over positions base + i x stride, i < len.
void haar_strided_level_fwd(ARRAY_PARAM(float, x, 8), uint base, uint stride, uint len) {
  uint h = len / 2u;
  float scratch[8];
  UNROLL for (uint i = 0u; i < len; ++i) {
    scratch[i] = x[base + i * stride];
  }
  UNROLL for (uint j = 0u; j < h; ++j) {
    float a = scratch[2u * j];
    float b = scratch[2u * j + 1u];
    PRECISE float s = (a + b) * HAAR_C;
    x[base + j * stride] = s;
    PRECISE float d = (a - b) * HAAR_C;
    x[base + (h + j) * stride] = d;
  }
}

void haar_strided_level_inv(ARRAY_PARAM(float, x, 8), uint base, uint stride, uint len) {
  uint h = len / 2u;
  float scratch[8];
  UNROLL for (uint i = 0u; i < len; ++i) {
    scratch[i] = x[base + i * stride];
  }
  UNROLL for (uint j = 0u; j < h; ++j) {
    float lo = scratch[j];
    float hi = scratch[h + j];
    PRECISE float s = (lo + hi) * HAAR_C;
    x[base + (2u * j) * stride] = s;
    PRECISE float d = (lo - hi) * HAAR_C;
    x[base + (2u * j + 1u) * stride] = d;
  }
}

void variance_strided_level(ARRAY_PARAM(float, x, 8), uint base, uint stride, uint len) {
  uint h = len / 2u;
  float scratch[8];
  UNROLL for (uint i = 0u; i < len; ++i) {
    scratch[i] = x[base + i * stride];
  }
  UNROLL for (uint j = 0u; j < h; ++j) {
    float v = (scratch[2u * j] + scratch[2u * j + 1u]) * 0.5f;
    x[base + j * stride] = v;
    x[base + (h + j) * stride] = v;
  }
}

// Ladders over `count` positions: levels of length 4 (when count >= 4) and 2
// (when count >= 2), forward in that order, inverse in the reverse.
void haar_strided_fwd(ARRAY_PARAM(float, x, 8), uint base, uint stride, uint count) {
  if (count >= 4u) {
    haar_strided_level_fwd(x, base, stride, 4u);
  }
  if (count >= 2u) {
    haar_strided_level_fwd(x, base, stride, 2u);
  }
}

void haar_strided_inv(ARRAY_PARAM(float, x, 8), uint base, uint stride, uint count) {
  if (count >= 2u) {
    haar_strided_level_inv(x, base, stride, 2u);
  }
  if (count >= 4u) {
    haar_strided_level_inv(x, base, stride, 4u);
  }
}

void variance_strided(ARRAY_PARAM(float, x, 8), uint base, uint stride, uint count) {
  if (count >= 4u) {
    variance_strided_level(x, base, stride, 4u);
  }
  if (count >= 2u) {
    variance_strided_level(x, base, stride, 2u);
  }
}

void grid_fwd(ARRAY_PARAM(float, coef, 64), uint frames) {
  uint seeds = 8u / frames;
  UNROLL for (uint c = 0u; c < 8u; ++c) {
    float g[8];
    UNROLL for (uint m = 0u; m < 8u; ++m) {
      g[m] = coef[8u * m + c];
    }
    UNROLL for (uint s = 0u; s < seeds; ++s) {
      haar_strided_fwd(g, s * frames, 1u, frames);
    }
    UNROLL for (uint f = 0u; f < frames; ++f) {
      haar_strided_fwd(g, f, frames, seeds);
    }
    UNROLL for (uint m = 0u; m < 8u; ++m) {
      coef[8u * m + c] = g[m];
    }
  }
}

void grid_inv(ARRAY_PARAM(float, coef, 64), uint frames) {
  uint seeds = 8u / frames;
  UNROLL for (uint c = 0u; c < 8u; ++c) {
    float g[8];
    UNROLL for (uint m = 0u; m < 8u; ++m) {
      g[m] = coef[8u * m + c];
    }
    UNROLL for (uint f = 0u; f < frames; ++f) {
      haar_strided_inv(g, f, frames, seeds);
    }
    UNROLL for (uint s = 0u; s < seeds; ++s) {
      haar_strided_inv(g, s * frames, 1u, frames);
    }
    UNROLL for (uint m = 0u; m < 8u; ++m) {
      coef[8u * m + c] = g[m];
    }
  }
}

// Entry m becomes the noise variance of grid coefficient m for independent
// member noises: the chain of pairwise means of the ladders.
void grid_variance(ARRAY_PARAM(float, var, 8), uint frames) {
  uint seeds = 8u / frames;
  UNROLL for (uint s = 0u; s < seeds; ++s) {
    variance_strided(var, s * frames, 1u, frames);
  }
  UNROLL for (uint f = 0u; f < frames; ++f) {
    variance_strided(var, f, frames, seeds);
  }
}
)";

}  // namespace lumivex::core::kernels::collab::fused
