// The residual nlm_noise_partial measures, in every form, and the kernel's
// fewer-reads form: a group of eight lanes per block, each row of the block
// and of its border read once into the lanes, the neighbours taken by
// shuffles, the sums made by shuffles in the direct form's order. The same
// records as the direct form, bit for bit.
//
// Owns: kPartialResidualSource, kPartialFewerReadsBody. Depends on: nothing.
// Thread safety: constants.
#pragma once

#include <string_view>

namespace lumivex::core::kernels::noise {

// The residual of centre c from its cross and diagonal neighbours, lane by
// lane and in exactly this grouping.
inline constexpr std::string_view kPartialResidualSource = R"(
PIX residual_of(PIX c, PIX w, PIX e, PIX n, PIX s, PIX nw, PIX ne, PIX sw, PIX se) {
  PRECISE PIX sum_cross = ((w + e) + n) + s;
  PRECISE PIX sum_diag = ((nw + ne) + sw) + se;
  PRECISE PIX residual = (c * 4.0f - sum_cross * 2.0f) + sum_diag;
  return residual;
}
)";

// Lanes and blocks: the workgroup is 64 units (local_unit()), GROUP_BLOCKS
// groups of eight; group g takes block (GROUP_BLOCKS group x + g, group y)
// of the BLOCKS_X columns, and a group past the last column does nothing.
// Lane l takes columns x0 + l + 8 k (k < COLS, BLOCK_X = 8 COLS) of each row
// of the block. A window of three rows holds, per column, the pixel and its
// west and east neighbours: the next lane's, the last or first lane's of the
// neighbouring register, or at the block's edges a pixel lane 0 (west) or
// lane 7 (east) reads beside its row; every read is clamped into the frame,
// and only interior pixels use what they read. Every lane adds |residual| of
// each channel lane over the block's pixels in row order (the direct form's
// thread order), taking each from its lane by a shuffle; lanes 0 to 3 write
// the record's four words.
//
// Before it runs: the workgroup is (64, 1, 1) in whole groups of eight lanes
// and the grid covers the BLOCKS_X x ceil(HEIGHT / BLOCK_Y) blocks in groups
// of GROUP_BLOCKS.
inline constexpr std::string_view kPartialFewerReadsBody = R"(
// Row y's columns x0 + lane + 8 k into registers 3 COLS at .. of v, with
// their west and east neighbours in w and e.
#define LOAD_ROW(at, y)                                                             \
  {                                                                                 \
    UNROLL for (uint k = 0u; k < COLS; ++k) {                                       \
      v[(at) * COLS + k] = read_clamped_line(input, int(x0 + lane + 8u * k), (y), frame); \
    }                                                                               \
    int edge_x = lane == 0u ? int(x0) - 1 : int(x0 + BLOCK_X);                      \
    PIX edge = read_clamped_line(input, edge_x, (y), frame);                        \
    UNROLL for (uint k = 0u; k < COLS; ++k) {                                       \
      PIX before = shuffle_pix(v[(at) * COLS + (k == 0u ? 0u : k - 1u)], 7u);        \
      PIX after = shuffle_pix(v[(at) * COLS + (k + 1u == COLS ? k : k + 1u)], 0u);  \
      if (k == 0u) {                                                                \
        before = shuffle_pix(edge, 0u);                                             \
      }                                                                             \
      if (k + 1u == COLS) {                                                         \
        after = shuffle_pix(edge, 7u);                                              \
      }                                                                             \
      PIX west = shuffle_pix(v[(at) * COLS + k], lane - 1u);                        \
      PIX east = shuffle_pix(v[(at) * COLS + k], lane + 1u);                        \
      w[(at) * COLS + k] = lane == 0u ? before : west;                              \
      e[(at) * COLS + k] = lane == 7u ? after : east;                               \
    }                                                                               \
  }

void kernel_main() {
  uint lane = lane8();
  uint bx = group_block_x();
  uint by = gl_WorkGroupID.y;
  if (bx < BLOCKS_X) {
    uint x0 = bx * BLOCK_X;
    uint y0 = by * BLOCK_Y;
    PIX v[3u * COLS];
    PIX w[3u * COLS];
    PIX e[3u * COLS];
    LOAD_ROW(0u, int(y0) - 1);
    LOAD_ROW(1u, int(y0));
    PRECISE float s0 = 0.0f;
    PRECISE float s1 = 0.0f;
    PRECISE float s2 = 0.0f;
    for (uint ty = 0u; ty < BLOCK_Y; ++ty) {
      LOAD_ROW(2u, int(y0 + ty) + 1);
      uint y = y0 + ty;
      UNROLL for (uint k = 0u; k < COLS; ++k) {
        uint x = x0 + lane + 8u * k;
        bool interior = x >= 1u && x < WIDTH_LESS_1 && y >= 1u && y < HEIGHT_LESS_1;
        PIX residual = PIX(0.0f);
        if (interior) {
          residual = residual_of(v[COLS + k], w[COLS + k], e[COLS + k], v[k], v[2u * COLS + k],
                                 w[k], e[k], w[2u * COLS + k], e[2u * COLS + k]);
        }
        float a0 = abs(LANE(residual, 0));
#if CHANNELS >= 2
        float a1 = abs(LANE(residual, 1));
#endif
#if CHANNELS >= 3
        float a2 = abs(LANE(residual, 2));
#endif
        UNROLL for (uint l = 0u; l < 8u; ++l) {
          s0 = s0 + shuffle8(a0, l);
#if CHANNELS >= 2
          s1 = s1 + shuffle8(a1, l);
#endif
#if CHANNELS >= 3
          s2 = s2 + shuffle8(a2, l);
#endif
        }
      }
      UNROLL for (uint k = 0u; k < 2u * COLS; ++k) {
        v[k] = v[COLS + k];
        w[k] = w[COLS + k];
        e[k] = e[COLS + k];
      }
    }
    // Lanes past the channels sum zeros only.
    float word = 0.0f;
    if (lane == 0u) {
      word = s0;
    }
    if (lane == 1u) {
      word = s1;
    }
    if (lane == 2u) {
      word = s2;
    }
    if (lane < 4u) {
      partials[4u * (by * BLOCKS_X + bx) + lane] = word;
    }
  }
}
)";

}  // namespace lumivex::core::kernels::noise
