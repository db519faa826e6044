/*
 * Assembles the dialect text of a fused window kernel whose eight-lane groups hold centre and
 * candidate pixels in private arrays and trade them by shuffles. The text joins shared helpers, a
 * head that ends inside kernel_main, the walk over the search offsets, and a tail that stores the
 * sums and closes the function. In the kernel, an offset row first moves the windows by one row;
 * its offsets then turn pixels into column sums, those into patch distances, and those into
 * weights added to private sums. The rows must therefore run in ascending order without gaps.
 */
#include "kernels/nlmeans/fused_window_lanes_source.hpp"

#include <string>

namespace lumivex::core::kernels::nlmeans {

namespace {

// The set counts round up to whole groups of eight. With PATCH_RADIUS 1 and SEARCH_SPAN 2 the tile
// needs 10 columns, and COL_SETS is 17 / 8 = 2; the window needs 14, and WIN_SETS is 21 / 8 = 2.
// Rounding leaves spare columns: lanes 2 to 7 of set 1 sum tile columns 10 to 15, which no patch
// reads, and the test m + u < WIN_SETS keeps their lookups inside the array. Patches read tile
// columns up to 7 + 2P, whose candidates end at window column 7 + 2P + 2S, so the sums that are
// used have their true candidates.
constexpr std::string_view kHead = R"(
// Tile column sets a lane holds (the group's 8 columns and the patch margin on
// both sides), window column sets (the search span too), and the window sets
// the candidate of one tile column set may come from.
#define COL_SETS ((2u * PATCH_RADIUS + 15u) / 8u)
#define WIN_SETS ((2u * PATCH_RADIUS + 2u * uint(SEARCH_SPAN) + 15u) / 8u)
#define SHIFT_SETS ((2u * uint(SEARCH_SPAN) + 15u) / 8u)
#define CENTRE_LEN (COL_SETS * TILE_H)
#define WINDOW_LEN (WIN_SETS * TILE_H)
#define COLUMN_LEN (COL_SETS * BLOCK_Y)

// The scaled squared distance of a centre pixel to its candidate, as the tile
// shape's pixel_distance measures it.
float distance_of(PIX c, PIX v, float scale) {
  PRECISE float d = line_sum_sq(c - v) * scale;
  return d;
}

// Window row r from frame row py of slot `slot`: the lane's window columns wx,
// wx + 8, ..., each clamped into the frame.
void load_window_row(ARRAY_PARAM(PIX, win, WINDOW_LEN), uint r, int wx, int py, uint slot) {
  UNROLL for (uint m = 0u; m < WIN_SETS; ++m) {
    win[m * TILE_H + r] = distance_pixel(clamped_line_index(wx + int(8u * m), py, slot));
  }
}

// The window one frame row further down: its rows move up one and the last
// is read from frame row py.
void window_down(ARRAY_PARAM(PIX, win, WINDOW_LEN), int wx, int py, uint slot) {
  UNROLL for (uint m = 0u; m < WIN_SETS; ++m) {
    UNROLL for (uint r = 0u; r < TILE_H - 1u; ++r) {
      win[m * TILE_H + r] = win[m * TILE_H + r + 1u];
    }
  }
  load_window_row(win, TILE_H - 1u, wx, py, slot);
}

// The window one frame row further up: its rows move down one and the first
// is read from frame row py.
void window_up(ARRAY_PARAM(PIX, win, WINDOW_LEN), int wx, int py, uint slot) {
  UNROLL for (uint m = 0u; m < WIN_SETS; ++m) {
    UNROLL for (uint i = 1u; i < TILE_H; ++i) {
      win[m * TILE_H + TILE_H - i] = win[m * TILE_H + TILE_H - i - 1u];
    }
  }
  load_window_row(win, 0u, wx, py, slot);
}

// The centre one frame row further down: its rows move up one and the last
// is read from frame row py, at the lane's tile columns cx, cx + 8, ....
void centre_down(ARRAY_PARAM(PIX, ctr, CENTRE_LEN), int cx, int py) {
  UNROLL for (uint m = 0u; m < COL_SETS; ++m) {
    UNROLL for (uint r = 0u; r < TILE_H - 1u; ++r) {
      ctr[m * TILE_H + r] = ctr[m * TILE_H + r + 1u];
    }
    ctr[m * TILE_H + TILE_H - 1u] =
        distance_pixel(clamped_line_index(cx + int(8u * m), py, frame_t));
  }
}

// The lane's column sums at window shift s (0 <= s < 8 SHIFT_SETS): for each
// of its tile column sets m and each block row yy, the distances of tile rows
// yy .. yy + 2P to their candidates, top to bottom. The candidate of set m is
// the group's window column 8 m + s, held by lane s % 8 in window set
// m + s / 8; every lane shuffles every set it may need, so the group stays
// converged.
void column_sums(ARRAY_PARAM(PIX, ctr, CENTRE_LEN), ARRAY_PARAM(PIX, win, WINDOW_LEN), uint s,
                 float scale, bool edge, int cx, int oy, int qx, int qy,
                 ARRAY_PARAM(float, col, COLUMN_LEN)) {
  uint from = s & 7u;
  uint up = s >> 3u;
  UNROLL for (uint m = 0u; m < COL_SETS; ++m) {
    float d[TILE_H];
    UNROLL for (uint r = 0u; r < TILE_H; ++r) {
      PIX v = shuffle_pix(win[m * TILE_H + r], from);
      UNROLL for (uint u = 1u; u < SHIFT_SETS; ++u) {
        if (m + u < WIN_SETS) {
          PIX o = shuffle_pix(win[(m + u) * TILE_H + r], from);
          v = up == u ? o : v;
        }
      }
      d[r] = distance_of(ctr[m * TILE_H + r], v, scale);
    }
#if PAIR
    if (edge) {
      UNROLL for (uint r = 0u; r < TILE_H; ++r) {
        d[r] = pair_counted(cx + int(8u * m), oy + int(r), qx, qy) ? d[r] : 0.0f;
      }
    }
#endif
    UNROLL for (uint yy = 0u; yy < BLOCK_Y; ++yy) {
      PRECISE float c = 0.0f;
      UNROLL for (uint i = 0u; i <= 2u * PATCH_RADIUS; ++i) {
        c = c + d[yy + i];
      }
      col[m * BLOCK_Y + yy] = c;
    }
  }
}

// The patch distance of the lane's pixel in each block row: the column sums
// of the group's tile columns j .. j + 2P, left to right, from the lanes that
// hold them.
void patch_distances(ARRAY_PARAM(float, col, COLUMN_LEN), uint j,
                     ARRAY_PARAM(float, dist, BLOCK_Y)) {
  UNROLL for (uint yy = 0u; yy < BLOCK_Y; ++yy) {
    dist[yy] = 0.0f;
  }
  UNROLL for (uint kx = 0u; kx <= 2u * PATCH_RADIUS; ++kx) {
    uint c = j + kx;
    UNROLL for (uint yy = 0u; yy < BLOCK_Y; ++yy) {
      float v = shuffle8(col[yy], c);
      UNROLL for (uint m = 1u; m < COL_SETS; ++m) {
        float o = shuffle8(col[m * BLOCK_Y + yy], c);
        v = (c >> 3u) == m ? o : v;
      }
      PRECISE float d = dist[yy] + v;
      dist[yy] = d;
    }
  }
}

// The candidates the lane's pixels average at window shift s: window column
// s + P (any set), rows P .. P + BLOCK_Y - 1.
void window_values(ARRAY_PARAM(PIX, win, WINDOW_LEN), uint s, ARRAY_PARAM(PIX, val, BLOCK_Y)) {
  uint c = s + PATCH_RADIUS;
  uint from = c & 7u;
  uint set = c >> 3u;
  UNROLL for (uint yy = 0u; yy < BLOCK_Y; ++yy) {
    uint r = yy + PATCH_RADIUS;
    PIX v = shuffle_pix(win[r], from);
    UNROLL for (uint m = 1u; m < WIN_SETS; ++m) {
      PIX o = shuffle_pix(win[m * TILE_H + r], from);
      v = set == m ? o : v;
    }
    val[yy] = v;
  }
}

// One search offset q = (qx, qy), with k its entry in spatial_offset_lut
// (single): the lane's column sums, then for each of its BLOCK_Y pixels the
// patch distance, the weight and the weighted candidate added to its private
// sums. Every lane calls it.
void visit_offset(int qx, int qy, uint k, uint j, uint x, uint y0, int cx, int oy, float scale,
                  bool edge,
                  ARRAY_PARAM(PIX, ctr, CENTRE_LEN), ARRAY_PARAM(PIX, win_f, WINDOW_LEN),
#if PAIR
                  ARRAY_PARAM(PIX, win_b, WINDOW_LEN), ARRAY_PARAM(float, conf_f, BLOCK_Y),
                  ARRAY_PARAM(float, conf_b, BLOCK_Y),
#endif
                  ARRAY_PARAM(PIX, acc, BLOCK_Y), ARRAY_PARAM(float, wsum, BLOCK_Y),
                  ARRAY_PARAM(float, wmax, BLOCK_Y)) {
  uint s_f = j + uint(qx + SEARCH_SPAN);
  float col[COLUMN_LEN];
  float d_f[BLOCK_Y];
  PIX v_f[BLOCK_Y];
  column_sums(ctr, win_f, s_f, scale, edge, cx, oy, qx, qy, col);
  patch_distances(col, j, d_f);
#if !USE_REFERENCE
  window_values(win_f, s_f, v_f);
#endif
#if PAIR
  uint s_b = j + uint(SEARCH_SPAN - qx);
  float d_b[BLOCK_Y];
  PIX v_b[BLOCK_Y];
  column_sums(ctr, win_b, s_b, scale, edge, cx, oy, -qx, -qy, col);
  patch_distances(col, j, d_b);
#if !USE_REFERENCE
  window_values(win_b, s_b, v_b);
#endif
#else
  float lut_offset = spatial_offset_lut[k];
#endif
  UNROLL for (uint yy = 0u; yy < BLOCK_Y; ++yy) {
    int y = int(y0 + yy);
#if USE_REFERENCE
#if PAIR
    v_f[yy] = read_clamped_line(input, int(x) + qx, y + qy, frame_fwd);
    v_b[yy] = read_clamped_line(input, int(x) - qx, y - qy, frame_bwd);
#else
    v_f[yy] = read_clamped_line(input, int(x) + qx, y + qy, frame_t);
#endif
#endif
#if PAIR
    float n_f = 1.0f;
    float n_b = 1.0f;
    if (edge) {
      n_f = pair_scale(int(x), y, qx, qy);
      n_b = pair_scale(int(x), y, -qx, -qy);
    }
    weigh_candidates(d_f[yy], d_b[yy], v_f[yy], v_b[yy], conf_f[yy], conf_b[yy], n_f, n_b,
                     acc[yy], wsum[yy], wmax[yy]);
#else
    weigh_candidate(d_f[yy], v_f[yy], lut_offset, acc[yy], wsum[yy], wmax[yy]);
#endif
  }
}

// The windows moved to offset row qy, from the row above it (from the row
// above the window's first at the start).
#if PAIR
void next_offset_row(int qy, int wx, int oy, ARRAY_PARAM(PIX, win_f, WINDOW_LEN),
                     ARRAY_PARAM(PIX, win_b, WINDOW_LEN)) {
  window_down(win_f, wx, oy + int(TILE_H) - 1 + qy, frame_fwd);
  window_up(win_b, wx, oy - qy, frame_bwd);
}
#define WINDOWS win_f, win_b
#define LANE_STATE ctr, win_f, win_b, conf_f, conf_b, acc, wsum, wmax
#else
void next_offset_row(int qy, int wx, int oy, ARRAY_PARAM(PIX, win_f, WINDOW_LEN)) {
  window_down(win_f, wx, oy + int(TILE_H) - 1 + qy, frame_t);
}
#define WINDOWS win_f
#define LANE_STATE ctr, win_f, acc, wsum, wmax
#endif

void kernel_main() {
  uint j = lane8();
  uint gx = 0u;
  uint gy = 0u;
  window_group(gx, gy);
  uint x = gx * BLOCK_X + local_unit();
  uint y0 = gy * BLOCK_Y;
  // The lane's first tile column and first window column, and the tile's
  // first row.
  int cx = int(x) - int(PATCH_RADIUS);
  int wx = cx - SEARCH_SPAN;
  int oy = int(y0) - int(PATCH_RADIUS);
  float scale = channel_scale();

  // The centre and the windows are read a row at a time, each row moving
  // the rows before it up one (a run-time loop: the driver compiles one
  // row's reads instead of every row's).
  PIX ctr[CENTRE_LEN];
  for (int r = 0; r < int(TILE_H); ++r) {
    centre_down(ctr, cx, oy + r);
  }
  PIX acc[BLOCK_Y];
  float wsum[BLOCK_Y];
  float wmax[BLOCK_Y];
  UNROLL for (uint yy = 0u; yy < BLOCK_Y; ++yy) {
    acc[yy] = PIX(0.0f);
    wsum[yy] = 0.0f;
    wmax[yy] = 0.0f;
  }
  // The windows start one offset row above the window's first, so every
  // offset row moves them the same way.
  PIX win_f[WINDOW_LEN];
#if PAIR
  // The confidence of the block of each of the lane's pixels; a pixel of a
  // block that reaches past the frame's edge takes the nearest block wholly
  // inside.
  float conf_f[BLOCK_Y];
  float conf_b[BLOCK_Y];
  UNROLL for (uint yy = 0u; yy < BLOCK_Y; ++yy) {
    conf_f[yy] = 1.0f;
    conf_b[yy] = 1.0f;
#if USE_CONFIDENCE
    uint m = min((y0 + yy) / STEP, INNER_Y - 1u) * BLOCKS_X + min(x / STEP, INNER_X - 1u);
    conf_f[yy] = conf_fwd[m];
    conf_b[yy] = conf_bwd[m];
#endif
  }
  PIX win_b[WINDOW_LEN];
  for (int r = 0; r < int(TILE_H); ++r) {
    window_down(win_f, wx, oy - SEARCH_SPAN - 1 + r, frame_fwd);
    window_up(win_b, wx, oy + SEARCH_SPAN + int(TILE_H) - r, frame_bwd);
  }
#else
  for (int r = 0; r < int(TILE_H); ++r) {
    window_down(win_f, wx, oy - SEARCH_SPAN - 1 + r, frame_t);
  }
#endif
)";

// Each next_offset_row call moves the windows by exactly one row, so it runs once per qy, before
// that row's visits. The head leaves the forward window starting at row oy - S - 1 and the
// backward one at oy + S + 1; the first call, at qy = -S, brings them to oy - S and oy + S. To
// trace a visit with P = 1 and S = 2: lane 3 at qx = -1 has shift 3 - 1 + 2 = 4 and averages
// window column 5, which is frame column x0 - 3 + 5 = x0 + 2, its own x less 1.
constexpr std::string_view kLoop = R"(
  for (int qy = -SEARCH_SPAN; qy <= SEARCH_SPAN; ++qy) {
    next_offset_row(qy, wx, oy, WINDOWS);
    for (int qx = -SEARCH_SPAN; qx <= SEARCH_SPAN; ++qx) {
      uint k = uint(qy + SEARCH_SPAN) * WINDOW + uint(qx + SEARCH_SPAN);
#if PAIR
      visit_offset(qx, qy, k, j, x, y0, cx, oy, scale, EDGE, LANE_STATE);
#else
      if (qx != 0 || qy != 0) {
        visit_offset(qx, qy, k, j, x, y0, cx, oy, scale, false, LANE_STATE);
      }
#endif
    }
  }
)";

// The frame test comes only here because lanes outside the frame must still take part in the
// shuffles: their neighbours read the columns they hold. Without the test on x, a pixel past the
// right edge would land in the next row: with WIDTH 100, (103, 0) gives p = 103, which is pixel
// (3, 1). The results are added to what the buffers already hold, so these need starting values
// before the first launch. Each pixel belongs to one lane, so the plain read and write need no
// atomics within a launch.
constexpr std::string_view kTail = R"(
  UNROLL for (uint yy = 0u; yy < BLOCK_Y; ++yy) {
    uint y = y0 + yy;
    if (x < WIDTH && y < HEIGHT) {
      uint p = y * WIDTH + x;
      accum[p] = accum[p] + acc[yy];
      weight_sum[p] = weight_sum[p] + wsum[yy];
      max_weight[p] = max(max_weight[p], wmax[yy]);
    }
  }
}
)";

// The written-out counterpart of kLoop. The row callback puts the window move ahead of the visits
// of its row, as the loop does, and a smaller SEARCH_SPAN drops whole rows from both ends only, so
// the moves that remain still advance one row at a time.
std::string unrolled_offsets() {
  // WINDOWS stays a macro in the emitted call, so one text serves both the single-frame and the
  // pair signature of next_offset_row. For qy = -2 the line reads next_offset_row(-2, wx, oy,
  // WINDOWS).
  return written_out_window(
      [](int qy) { return "  next_offset_row(" + std::to_string(qy) + ", wx, oy, WINDOWS);\n"; },
      [](int qx, int qy, const std::string& k) {
        // The edge argument is the literal false, so this text suits only groups whose patches and
        // candidates stay inside the frame, or the single-frame form, which has no edge tests. The
        // arguments follow the parameter order of visit_offset in kHead, and LANE_STATE supplies
        // the arrays that differ between pair and single; a change to that signature must be made
        // here and in kLoop.
        return "  visit_offset(" + std::to_string(qx) + ", " + std::to_string(qy) + ", " + k +
               ", j, x, y0, cx, oy, scale, false, LANE_STATE);\n";
      });
}

// The pieces are not valid on their own: kHead calls helpers defined in the shared text and leaves
// kernel_main open with its arrays declared, the window text uses those arrays, and kTail holds
// the closing brace. Their order is therefore fixed.
std::string build_body(WindowForm form) {
  std::string s(fused_window_shared_source());
  s += kHead;
  // kLoop is passed in both forms, because pair groups at the frame's edge run the loop even when
  // the window is written out. Only the second argument depends on the form.
  s += pair_edge_split(kLoop, form == WindowForm::Loop ? std::string(kLoop) : unrolled_offsets());
  s += kTail;
  return s;
}

}  // namespace

// The first call builds both texts, whichever form it asks for, and the language makes that
// initialisation safe under concurrent calls. The returned view points into a static string, so
// callers may keep it without owning a copy.
std::string_view fused_window_lanes_body(WindowForm form) {
  static const std::string loop = build_body(WindowForm::Loop);
  static const std::string unrolled = build_body(WindowForm::Unrolled);
  // Both arms are lvalues of the same type, so the view refers to the static string itself. An arm
  // that produced a temporary string would leave the view dangling.
  return form == WindowForm::Loop ? loop : unrolled;
}

}  // namespace lumivex::core::kernels::nlmeans
