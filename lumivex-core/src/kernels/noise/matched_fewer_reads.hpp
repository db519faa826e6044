// The fewer-reads form of nlm_temporal_noise_matched: a group of eight lanes
// per 16 x 16 block, the frames read row by row into the lanes and moved
// between them by shuffles, the scores kept in registers. The same records as
// the direct form, bit for bit.
//
// Owns: kMatchedReadSource, kMatchedFewerReadsBody. Depends on: nothing.
// Thread safety: constants.
#pragma once

#include <string_view>

namespace lumivex::core::kernels::noise {

// The frame the block is measured against is read where the pixel lies.
inline constexpr std::string_view kMatchedReadSource = R"(
PIX matched_pixel(uint x0, uint y0, uint i, uint row, int sx, int sy, uint slot) {
  return read_line(input, uint(int(x0 + i) + sx), uint(int(y0 + row) + sy), slot);
}
)";

// Lanes and blocks: the workgroup is 64 units (local_unit()), GROUP_BLOCKS
// groups of eight; group g takes block (GROUP_BLOCKS group x + g, group y)
// of the BLOCKS_X columns, and a group past the last column does nothing.
// Lane l of a group keeps the newer frame's samples of its column, news[r]
// the pixel at (x0 + 2 l, y0 + 2 r), each read clamped into the frame.
//
// Choosing the match: lane l scores the shifts sx = l - RADIUS + 8 a of its
// SETS sets (those up to RADIUS; the last set is short) at every sy. A window
// holds eight rows of the frame searched, each row in ROW_REGS registers:
// register k of lane l holds column x0 - RADIUS + l + 8 k (clamped), so the
// pixel a lane's shift meets at any sample comes from a neighbouring lane by
// one shuffle of two registers. The rows a shift reads are every second row
// from y0 + sy (every fourth for the own frame), so the shifts are walked
// sy by sy in classes of equal sy modulo that pitch: each next shift of a
// class needs one more row, which the window takes in as it drops its first.
// Each score is the sum of the lanes_sq of new - frame over the block's
// samples inside the block, in sample order, kept in a register (squares:
// lanes_sq less its leading 0.0 +, which changes no bit); the lane
// keeps its lowest score, the lower candidate of equal ones, and three
// exchanges by xor give the group the lowest of its eight: so each row is read
// once a class, and each score is the direct form's sum bit for bit. The
// lane keeps the lowest inside the edge as well, which stands for an edge
// winner as the direct form's second search does, its neighbours rescored
// as the own frame's winner is. The older frame is searched on all 64
// samples, the own frame on the 16 at multiples of 4 without the shifts near
// the centre; the own frame's winner is scored on all 64 samples, lane l
// those of its column, and the group adds them in sample order.
//
// Measuring: lane l measures row 2 l + 1 of the block, then row 2 l
// (measure_row); every lane then adds each word over the 16 rows, or a
// quadrant's over its 8, in increasing row order from the row's lane by
// shuffles, as the direct form's thread 0 does, and lane l writes the words
// whose index is l modulo 8.
//
// Before it runs: the workgroup is (64, 1, 1) in whole groups of eight lanes,
// the grid covers the BLOCKS_X columns of the measured block rows in groups
// of GROUP_BLOCKS (workgroup row j measures block row j ROW_STEP), both
// slots hold frames, and the view is the region.
inline constexpr std::string_view kMatchedFewerReadsBody = R"(
// The pixel of column l + sh (sh a constant, 0 to 7) of a row in lane l, where
// lane l holds column l in lo and column l + 8 in hi.
PIX across(PIX lo, PIX hi, uint lane, uint sh) {
  PIX v = lo;
  if (sh != 0u) {
    PIX a = shuffle_pix(lo, lane + sh);
    PIX b = shuffle_pix(hi, lane + sh);
    v = lane + sh < 8u ? a : b;
  }
  return v;
}

// lanes_sq without its first addition: 0.0 + a square is that square, bit
// for bit (a square is never -0.0).
float squares(PIX e) {
  PRECISE float acc = LANE(e, 0) * LANE(e, 0);
  for (int c = 1; c < STORED_CH; ++c) {
    float v = LANE(e, c);
    acc = acc + v * v;
  }
  return acc;
}

// (c, k) ranks before (best, best_k): a lower score, or the same with a lower
// candidate.
bool ranks_before(float c, uint k, float best, uint best_k) {
  return c < best || (c == best && k < best_k);
}

// Every lane of the group takes the group's lowest (best, best_k).
void lowest_of_group(INOUT(float) best, INOUT(uint) best_k) {
  UNROLL for (uint i = 0u; i < 3u; ++i) {
    float c = shuffle8_xor(best, 1u << i);
    uint k = shuffle8_xor(best_k, 1u << i);
    if (ranks_before(c, k, best, best_k)) {
      best = c;
      best_k = k;
    }
  }
}

// This lane's lowest score (best, best_k, kept where none ranks before them)
// of the frame in `slot` on the samples of every `step`-th sample row and
// column (1: all 64 samples, 2: the 16 at multiples of 4, the own frame,
// whose shifts near the centre are none).
void search(uint lane, uint x0, uint y0, uint bw, uint bh, uint slot, uint step,
            ARRAY_PARAM(PIX, news, 8), INOUT(float) best, INOUT(uint) best_k,
            INOUT(float) inner, INOUT(uint) inner_k) {
  uint rows = 8u / step;
  uint pitch = 2u * step;
  int cx = int(x0) - int(RADIUS) + int(lane);
  for (uint p = 0u; p < pitch; ++p) {
    int first = int(p) - int(RADIUS);
    PIX win[8u * ROW_REGS];
    UNROLL for (uint i = 0u; i + 1u < rows; ++i) {
      UNROLL for (uint k = 0u; k < ROW_REGS; ++k) {
        win[i * ROW_REGS + k] =
            read_clamped_line(input, cx + 8 * int(k), int(y0) + first + int(pitch * i), slot);
      }
    }
    for (int sy = first; sy <= int(RADIUS); sy += int(pitch)) {
      uint last = rows - 1u;
      UNROLL for (uint k = 0u; k < ROW_REGS; ++k) {
        win[last * ROW_REGS + k] =
            read_clamped_line(input, cx + 8 * int(k), int(y0) + sy + int(pitch * last), slot);
      }
      PRECISE float acc[SETS];
      UNROLL for (uint a = 0u; a < SETS; ++a) {
        acc[a] = 0.0f;
      }
      UNROLL for (uint i = 0u; i < rows; ++i) {
        UNROLL for (uint q = 0u; q < 8u; q += step) {
          PIX n = shuffle_pix(news[i * step], q);
          bool sampled = 2u * q < bw && pitch * i < bh;
          UNROLL for (uint a = 0u; a < SETS; ++a) {
            uint c = 8u * a + 2u * q;
            uint k = i * ROW_REGS + c / 8u;
            uint k_next = i * ROW_REGS + min(c / 8u + 1u, ROW_REGS - 1u);
            float t = squares(n - across(win[k], win[k_next], lane, c % 8u));
            if (sampled) {
              acc[a] = acc[a] + t;
            }
          }
        }
      }
      UNROLL for (uint a = 0u; a < SETS; ++a) {
        int sx = int(lane + 8u * a) - int(RADIUS);
        if (sx <= int(RADIUS) && (step == 1u || !near_shift(sx, sy))) {
          uint k = candidate_at(sx, sy);
          if (ranks_before(acc[a], k, best, best_k)) {
            best = acc[a];
            best_k = k;
          }
          if (!on_edge(sx, sy) && ranks_before(acc[a], k, inner, inner_k)) {
            inner = acc[a];
            inner_k = k;
          }
        }
      }
      UNROLL for (uint i = 0u; i + 1u < rows; ++i) {
        UNROLL for (uint k = 0u; k < ROW_REGS; ++k) {
          win[i * ROW_REGS + k] = win[(i + 1u) * ROW_REGS + k];
        }
      }
    }
  }
}

// The score of shift (sx, sy) of the frame in `slot` over all 64 samples.
float rescore(uint lane, uint x0, uint y0, uint bw, uint bh, int sx, int sy, uint slot,
              ARRAY_PARAM(PIX, news, 8)) {
  float terms[8];
  UNROLL for (uint r = 0u; r < 8u; ++r) {
    PIX v = read_clamped_line(input, int(x0 + 2u * lane) + sx, int(y0 + 2u * r) + sy, slot);
    terms[r] = lanes_sq(news[r] - v);
  }
  PRECISE float s = 0.0f;
  UNROLL for (uint r = 0u; r < 8u; ++r) {
    UNROLL for (uint q = 0u; q < 8u; ++q) {
      float t = shuffle8(terms[r], q);
      if (2u * q < bw && 2u * r < bh) {
        s = s + t;
      }
    }
  }
  return s;
}

void kernel_main() {
  uint lane = lane8();
  uint bx = group_block_x();
  uint by = gl_WorkGroupID.y * ROW_STEP;
  if (bx < BLOCKS_X) {
    uint x0 = bx * 16u;
    uint y0 = by * 16u;
    uint bw = min(16u, WIDTH - x0);
    uint bh = min(16u, HEIGHT - y0);
    uint record = (by * BLOCKS_X + bx) * RECORD;
    PIX news[8];
    UNROLL for (uint r = 0u; r < 8u; ++r) {
      news[r] = read_clamped_line(input, int(x0 + 2u * lane), int(y0 + 2u * r), slot_new);
    }

    float older_cost = 3.0e38f;
    uint chosen = 0u;
    float inner_cost = 3.0e38f;
    uint inner = 0u;
    // The two slots are one: no older frame, the own frame's winner alone.
    if (slot_prev != slot_new) {
      search(lane, x0, y0, bw, bh, slot_prev, 1u, news, older_cost, chosen, inner_cost, inner);
      lowest_of_group(older_cost, chosen);
      lowest_of_group(inner_cost, inner);
    }
    bool edge = edge_candidate(chosen);
    uint edge_pick = chosen;
    float edge_cost = older_cost;
    bool stands_in = false;
    // Without a shift inside the edge (a radius of 0) nothing stands for it.
    if (edge && inner_cost < 3.0e38f && inner_cost <= INNER_TIE * older_cost) {
      bool lowest = true;
      UNROLL for (uint i = 0u; i < 8u; ++i) {
        uint k = neighbour_of(inner, i);
        float c = rescore(lane, x0, y0, bw, bh, shift_x(k), shift_y(k), slot_prev, news);
        lowest = lowest && inner_cost <= c;
      }
      if (lowest) {
        chosen = inner;
        older_cost = inner_cost;
        edge = false;
        stands_in = true;
      }
    }
    float chosen_cost = older_cost;
    int sx = shift_x(chosen);
    int sy = shift_y(chosen);
    uint source = stands_in ? 2u : 0u;
    uint slot = slot_prev;
    if (!edge) {
      float own_cost = 3.0e38f;
      uint own = 0u;
      float unused_cost = 3.0e38f;
      uint unused = 0u;
      search(lane, x0, y0, bw, bh, slot_new, 2u, news, own_cost, own, unused_cost, unused);
      lowest_of_group(own_cost, own);
      // Without a candidate (a radius of 2 or less) nothing was scored.
      if (own_cost < 3.0e38f) {
        own_cost = rescore(lane, x0, y0, bw, bh, shift_x(own), shift_y(own), slot_new, news);
      }
      bool own_wins = own_cost * 2.0f < older_cost;
      if (own_wins && !stands_in) {
        chosen = own;
        chosen_cost = own_cost;
        sx = shift_x(chosen);
        sy = shift_y(chosen);
        source = 1u;
        slot = slot_new;
      } else if (own_wins) {
        chosen_cost = edge_cost;
        sx = shift_x(edge_pick);
        sy = shift_y(edge_pick);
        source = 0u;
      }
    }

    float odd[SUMS];
    float even[SUMS];
    measure_row(2u * lane + 1u, x0, y0, bw, bh, sx, sy, slot, odd);
    measure_row(2u * lane, x0, y0, bw, bh, sx, sy, slot, even);
    float words[RECORD];
    UNROLL for (uint k = 0u; k < HALF; ++k) {
      PRECISE float s = 0.0f;
      UNROLL for (uint r = 0u; r < 16u; ++r) {
        s = s + shuffle8(r % 2u == 1u ? odd[k] : even[k], r / 2u);
      }
      words[k] = s;
    }
    // Quadrant q's words over its 8 rows.
    UNROLL for (uint q = 0u; q < 4u; ++q) {
      UNROLL for (uint k = 0u; k < 6u; ++k) {
        uint at = HALF + 6u * (q % 2u) + k;
        float s = group_word_start(k);
        // A fixed trip count, so the loop is unrolled before q is known.
        UNROLL for (uint j = 0u; j < 8u; ++j) {
          uint r = 8u * (q / 2u) + j;
          s = group_word_step(k, s, shuffle8(r % 2u == 1u ? odd[at] : even[at], r / 2u));
        }
        words[QUAD + 6u * q + k] = s;
      }
    }
    words[QUAD + 24u] = float(sx);
    words[QUAD + 25u] = float(sy);
    words[QUAD + 26u] = float(source);
    words[QUAD + 27u] = chosen_cost;
    STORE_GROUP_WORDS(stats, record, words, RECORD);
  }
}
)";

}  // namespace lumivex::core::kernels::noise
