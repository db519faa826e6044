/*
 * Generates the dialect text of the fused window kernel in its tile shape, along with the helpers
 * and text generators that the lanes shape reuses. A body is the shared helpers, a head that opens
 * kernel_main, the walk over the search offsets, and a tail that stores the sums. C++ chooses only
 * between a loop and written-out offsets; pair or single input, the kind of groups launched and
 * the search span are left to preprocessor tests inside the text. Threads share column sums
 * through workgroup tiles of two halves, so successive visits must alternate between the halves.
 */
#include "kernels/nlmeans/fused_window_source.hpp"

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>

namespace lumivex::core::kernels::nlmeans {

namespace {

// An edge launch numbers its groups in a line. With 5 x 4 groups, inner columns 1 to 3 and inner
// rows 1 to 2, above and below are 5 each and sides is 2: index 7 gives (2, 3), and index 11 gives
// s = 1, c = 1, so column 1 + 3 = 4 of row 1. A launch of inner groups skips the edge tests, so it
// may hold only groups for which pair_group_at_edge would be false. In the weighing helpers
// PRECISE and the bracketing fix the order of the float additions, since another order could round
// differently.
constexpr std::string_view kShared = R"(
// The pixel vector patch distances are measured on.
PIX distance_pixel(uint idx) {
#if USE_REFERENCE
  return reference[idx];
#else
  return input[idx];
#endif
}

// The workgroup's column gx and row gy in the frame's grid of groups. A
// launch over the inner groups (GROUPS 1) starts at the first of them; one
// over the edge groups (GROUPS 2) numbers them in a line: the rows above the
// inner ones, the rows below them, then the groups either side of them, row
// by row. Every other launch covers the grid as it is.
void window_group(INOUT(uint) gx, INOUT(uint) gy) {
#if GROUPS == 1
  gx = gl_WorkGroupID.x + INNER_GX0;
  gy = gl_WorkGroupID.y + INNER_GY0;
#elif GROUPS == 2
  uint i = gl_WorkGroupID.x;
  uint above = INNER_GY0 * GROUPS_X;
  uint below = (GROUPS_Y - INNER_GY1) * GROUPS_X;
  uint inner = INNER_GX1 - INNER_GX0;
  if (i < above) {
    gx = i % GROUPS_X;
    gy = i / GROUPS_X;
  } else if (i < above + below) {
    gx = (i - above) % GROUPS_X;
    gy = INNER_GY1 + (i - above) / GROUPS_X;
  } else {
    uint s = i - above - below;
    uint sides = GROUPS_X - inner;
    uint c = s % sides;
    gx = c < INNER_GX0 ? c : c + inner;
    gy = INNER_GY0 + s / sides;
  }
#else
  gx = gl_WorkGroupID.x;
  gy = gl_WorkGroupID.y;
#endif
}

#if PAIR
// Whether the workgroup's pixels, their patches and their candidates' patches
// may reach past the frame's edge; elsewhere every position of every patch
// counts and every patch distance is scaled by 1, so the group skips the
// tests (a uniform branch: the same for every invocation of the group).
bool pair_group_at_edge() {
  uint gx = 0u;
  uint gy = 0u;
  window_group(gx, gy);
  int x0 = int(gx * BLOCK_X);
  int y0 = int(gy * BLOCK_Y);
  int reach = int(PATCH_RADIUS) + SEARCH_SPAN;
  return x0 < reach || y0 < reach || x0 + int(BLOCK_X) + reach > int(WIDTH) ||
         y0 + int(BLOCK_Y) + reach > int(HEIGHT);
}

// One pixel's two candidates at one offset, whatever shape measured their
// patch distances d_f and d_b: each weighed with noise_offset (and, with
// USE_CONFIDENCE, scaled by the pixel's confidence c_f or c_b), then by its
// frame's keep_fwd or keep_bwd (1, or 0 for a repeat padding the clip's end,
// whose candidates then add nothing), the values v_f and v_b added to the
// pixel's sums as acc + v_f w_f + v_b w_b and wsum + (w_f + w_b), in this
// order, and the larger weight kept.
void weigh_candidates(float d_f, float d_b, PIX v_f, PIX v_b, float c_f, float c_b, float n_f,
                      float n_b, INOUT(PIX) acc, INOUT(float) wsum, INOUT(float) wmax) {
  PRECISE float w_f = 0.0f;
  PRECISE float w_b = 0.0f;
  if (n_f > 0.0f) {
    PRECISE float d = d_f * n_f;
    w_f = welsch_weight(d, h2_inv_norm, noise_offset);
  }
  if (n_b > 0.0f) {
    PRECISE float d = d_b * n_b;
    w_b = welsch_weight(d, h2_inv_norm, noise_offset);
  }
#if USE_CONFIDENCE
  w_f = w_f * c_f;
  w_b = w_b * c_b;
#endif
  w_f = w_f * keep_fwd;
  w_b = w_b * keep_bwd;
  PRECISE PIX a = (acc + v_f * w_f) + v_b * w_b;
  PRECISE float s = wsum + (w_f + w_b);
  acc = a;
  wsum = s;
  wmax = max(wmax, max(w_f, w_b));
}
#else
// One pixel's candidate at one offset, d its patch distance and lut_offset
// the offset's entry of spatial_offset_lut: weighed, its value v added to the
// pixel's sums, and the weight kept if it is the largest.
void weigh_candidate(float d, PIX v, float lut_offset, INOUT(PIX) acc, INOUT(float) wsum,
                     INOUT(float) wmax) {
  PRECISE float w = welsch_weight(d, h2_inv_norm, lut_offset);
  PRECISE PIX a = acc + v * w;
  PRECISE float s = wsum + w;
  acc = a;
  wsum = s;
  wmax = max(wmax, w);
}
#endif
)";

// One barrier per visit is enough because visits alternate between the halves of the column tiles.
// A thread that runs ahead writes the other half while slower ones still read this one, and it
// cannot return to this half before the next barrier, which waits for them all. Threads outside
// the frame must therefore still call visit_offset: they measure columns others need and must
// reach the barrier. With PATCH_RADIUS 1, tile row 2 goes into the sums of block rows 0, 1 and 2.
// Tile column tx is frame column x - P, so columns tx to tx + 2P centre the patch on x.
constexpr std::string_view kHead = R"(
// The scaled squared distance of a centre pixel to its candidate.
float pixel_distance(PIX c, uint candidate, float scale) {
  PIX v = distance_pixel(candidate);
  PRECISE float d = line_sum_sq(c - v) * scale;
  return d;
}

// Adds d to the column sums of every block row whose patch holds tile row r:
// rows yy with yy <= r <= yy + 2 PATCH_RADIUS. Each column sum takes its tile
// rows in increasing order.
void add_to_columns(uint r, float d, ARRAY_PARAM(float, sums, BLOCK_Y)) {
  for (uint yy = 0u; yy < BLOCK_Y; ++yy) {
    if (r >= yy && r <= yy + 2u * PATCH_RADIUS) {
      PRECISE float s = sums[yy] + d;
      sums[yy] = s;
    }
  }
}

// One search offset q = (qx, qy), with k its entry in spatial_offset_lut
// (single) and m the thread's confidence block (pair); `buf` is the half of
// the column tiles this offset writes. Column phase: tile column c (threads
// t, t + THREADS, ...) measures the distances of its TILE_H pixels to their
// candidates and sums them over each block row's patch height into the
// column tiles. A barrier. Patch phase: each in-frame thread sums its patch's
// column sums across the patch width, weighs the sum and adds the weighted
// candidate to its private sums. Every thread calls it.
void visit_offset(int qx, int qy, uint k, uint m, uint buf, uint t, int ox, int oy, uint tx,
                  uint ty, uint x, uint y, bool in_frame, bool edge, float scale, INOUT(PIX) acc,
                  INOUT(float) wsum, INOUT(float) wmax) {
  for (uint c = t; c < TILE_W; c += THREADS) {
    int px = ox + int(c);
    float sum_f[BLOCK_Y];
#if PAIR
    float sum_b[BLOCK_Y];
#endif
    for (uint yy = 0u; yy < BLOCK_Y; ++yy) {
      sum_f[yy] = 0.0f;
#if PAIR
      sum_b[yy] = 0.0f;
#endif
    }
    for (uint r = 0u; r < TILE_H; ++r) {
      int py = oy + int(r);
      PIX centre = distance_pixel(clamped_line_index(px, py, frame_t));
#if PAIR
      float e_f = pixel_distance(centre, clamped_line_index(px + qx, py + qy, frame_fwd), scale);
      float e_b = pixel_distance(centre, clamped_line_index(px - qx, py - qy, frame_bwd), scale);
      if (edge) {
        e_f = pair_counted(px, py, qx, qy) ? e_f : 0.0f;
        e_b = pair_counted(px, py, -qx, -qy) ? e_b : 0.0f;
      }
      add_to_columns(r, e_f, sum_f);
      add_to_columns(r, e_b, sum_b);
#else
      add_to_columns(r, pixel_distance(centre, clamped_line_index(px + qx, py + qy, frame_t),
                                       scale), sum_f);
#endif
    }
    for (uint yy = 0u; yy < BLOCK_Y; ++yy) {
      col_fwd_tile[buf + yy * TILE_W + c] = sum_f[yy];
#if PAIR
      col_bwd_tile[buf + yy * TILE_W + c] = sum_b[yy];
#endif
    }
  }
  barrier();
  if (in_frame) {
    uint row = buf + ty * TILE_W + tx;
    PRECISE float d_f = 0.0f;
#if PAIR
    PRECISE float d_b = 0.0f;
#endif
    for (uint kx = 0u; kx <= 2u * PATCH_RADIUS; ++kx) {
      d_f = d_f + col_fwd_tile[row + kx];
#if PAIR
      d_b = d_b + col_bwd_tile[row + kx];
#endif
    }
#if PAIR
    float c_f = 1.0f;
    float c_b = 1.0f;
#if USE_CONFIDENCE
    c_f = conf_fwd[m];
    c_b = conf_bwd[m];
#endif
    PIX v_f = read_clamped_line(input, int(x) + qx, int(y) + qy, frame_fwd);
    PIX v_b = read_clamped_line(input, int(x) - qx, int(y) - qy, frame_bwd);
    float n_f = 1.0f;
    float n_b = 1.0f;
    if (edge) {
      n_f = pair_scale(int(x), int(y), qx, qy);
      n_b = pair_scale(int(x), int(y), -qx, -qy);
    }
    weigh_candidates(d_f, d_b, v_f, v_b, c_f, c_b, n_f, n_b, acc, wsum, wmax);
#else
    PIX v = read_clamped_line(input, int(x) + qx, int(y) + qy, frame_t);
    weigh_candidate(d_f, v, spatial_offset_lut[k], acc, wsum, wmax);
#endif
  }
}

void kernel_main() {
  uint tx = gl_LocalInvocationID.x;
  uint ty = gl_LocalInvocationID.y;
  uint gx = 0u;
  uint gy = 0u;
  window_group(gx, gy);
  uint x = gx * BLOCK_X + tx;
  uint y = gy * BLOCK_Y + ty;
  bool in_frame = x < WIDTH && y < HEIGHT;
  uint t = ty * BLOCK_X + tx;
  int ox = int(gx * BLOCK_X) - int(PATCH_RADIUS);
  int oy = int(gy * BLOCK_Y) - int(PATCH_RADIUS);
  float scale = channel_scale();

  PIX acc = PIX(0.0f);
  float wsum = 0.0f;
  float wmax = 0.0f;
  // The block of the thread's own pixel serves both neighbours and every
  // offset; a pixel of a block that reaches past the frame's edge takes the
  // nearest block wholly inside (INNER_X, INNER_Y: the inner columns and rows).
  uint m = 0u;
#if USE_CONFIDENCE
  m = min(y / STEP, INNER_Y - 1u) * BLOCKS_X + min(x / STEP, INNER_X - 1u);
#endif
)";

// buf switches between 0 and COL_SIZE only after a real visit. If the skipped centre of the
// single-frame form switched it too, the visits on either side of the centre would use the same
// half, and a fast thread could overwrite sums that a slower one is still reading. EDGE is a
// placeholder that pair_edge_split replaces before the text is used.
constexpr std::string_view kLoop = R"(
  uint buf = 0u;
  for (int qy = -SEARCH_SPAN; qy <= SEARCH_SPAN; ++qy) {
    for (int qx = -SEARCH_SPAN; qx <= SEARCH_SPAN; ++qx) {
      uint k = uint(qy + SEARCH_SPAN) * WINDOW + uint(qx + SEARCH_SPAN);
#if PAIR
      visit_offset(qx, qy, k, m, buf, t, ox, oy, tx, ty, x, y, in_frame, EDGE, scale, acc, wsum,
                   wmax);
      buf = COL_SIZE - buf;
#else
      if (qx != 0 || qy != 0) {
        visit_offset(qx, qy, k, m, buf, t, ox, oy, tx, ty, x, y, in_frame, false, scale, acc,
                     wsum, wmax);
        buf = COL_SIZE - buf;
      }
#endif
    }
  }
)";

// The buffers are touched once per pixel, after all offsets, with sums kept privately until then.
// The in_frame test keeps p from running into the next row or past the last one. Sums add to the
// stored values and the weight takes the maximum, so repeated launches accumulate.
constexpr std::string_view kTail = R"(
  if (in_frame) {
    uint p = y * WIDTH + x;
    accum[p] = accum[p] + acc;
    weight_sum[p] = weight_sum[p] + wsum;
    max_weight[p] = max(max_weight[p], wmax);
  }
}
)";

// The tile shape's offsets written out. Which half of the column tiles a visit
// writes alternates from visit to visit as in the loop; the preprocessor
// cannot count the visits a smaller window keeps, so the text toggles a
// run-time value the compiler folds to constants.
std::string unrolled_offsets() {
  // The declaration of buf stands outside every SEARCH_SPAN test, so it exists for any span. kLoop
  // declares its own; where both texts are compiled, pair_edge_split puts them in separate braces,
  // so the names do not clash. The row callback returns nothing because this shape reads its
  // candidates afresh at each offset and has no window to move.
  return "  uint buf = 0u;\n" +
         written_out_window(
             [](int) { return std::string(); },
             [](int qx, int qy, const std::string& k) {
               // The switch of buf is part of the visit's own text, so the preprocessor keeps or
               // drops the two together and the halves alternate over exactly the visits that
               // remain.
               return "  visit_offset(" + std::to_string(qx) + ", " + std::to_string(qy) + ", " +
                      k +
                      ", m, buf, t, ox, oy, tx, ty, x, y, in_frame, false, scale, acc, wsum, "
                      "wmax);\n"
                      "  buf = COL_SIZE - buf;\n";
             });
}

// The shared helpers come first because kHead calls them; kHead leaves kernel_main open and kTail
// closes it.
std::string build_body(WindowForm form) {
  std::string s(kShared);
  s += kHead;
  // The loop text is passed whatever the form, for the edge groups of a pair; the form decides
  // only what the other groups run.
  s += pair_edge_split(kLoop, form == WindowForm::Loop ? std::string(kLoop) : unrolled_offsets());
  s += kTail;
  return s;
}

}  // namespace

// The view refers to a string literal, so it stays valid for the whole run and callers can append
// it to a body of their own.
std::string_view fused_window_shared_source() { return kShared; }

// Wraps the window in preprocessor branches. Single input and inner-group launches get the window
// with false for EDGE, and edge-group launches get the loop with true. Any other pair launch gets
// both behind a run-time test, which is the same for the whole group, so the barriers or shuffles
// inside stay uniform. Edge groups take the loop even in the unrolled form, so the offsets are not
// written out a second time with the edge tests in them.
std::string pair_edge_split(std::string_view loop, const std::string& window) {
  const auto with = [](std::string text, std::string_view edge) {
    // The search resumes at the replaced position and ends because neither true nor false contains
    // EDGE. It matches plain text, not whole tokens: a longer upper-case name containing EDGE
    // would be changed too, while the lower-case parameter edge is left alone.
    for (size_t at = text.find("EDGE"); at != std::string::npos; at = text.find("EDGE", at)) {
      text.replace(at, 4, edge);
    }
    return text;
  };
  // A launch over one kind of group carries that kind's code alone.
  return "#if PAIR\n#if GROUPS == 1\n" + with(window, "false") + "#elif GROUPS == 2\n" +
         with(std::string(loop), "true") + "#else\n  if (pair_group_at_edge()) {\n" +
         with(std::string(loop), "true") + "  } else {\n" + with(window, "false") +
         "  }\n#endif\n#else\n" + with(window, "false") + "#endif\n";
}

// Writes out every offset up to kFusedMaxSearchRadius, row by row in ascending order, each under a
// test that keeps it only if the kernel's SEARCH_SPAN reaches it. One text thus serves every span
// up to that radius; a larger span would find no text for its outer offsets. The callbacks supply
// whole statements ending in a newline, since a directive must start on its own line.
std::string written_out_window(
    const std::function<std::string(int qy)>& row,
    const std::function<std::string(int qx, int qy, const std::string& k)>& visit) {
  std::string s;
  // The signed type matters: the loops start at -span, which would wrap around in an unsigned
  // type.
  const int span = static_cast<int>(kFusedMaxSearchRadius);
  for (int qy = -span; qy <= span; ++qy) {
    const std::string before = row(qy);
    if (!before.empty()) {
      // The row's text has its own test on |qy| because it must appear once even though its visits
      // are tested one by one. With SEARCH_SPAN 2, rows -2 to 2 remain.
      s += "#if SEARCH_SPAN >= " + std::to_string(std::abs(qy)) + "\n" + before + "#endif\n";
    }
    for (int qx = -span; qx <= span; ++qx) {
      // The window is a square, so an offset lies inside it when the larger of |qx| and |qy| is
      // within the span: (-3, 1) has ring 3 and needs SEARCH_SPAN of at least 3.
      const int ring = std::max(std::abs(qx), std::abs(qy));
      // The index depends on the kernel's span, so it is emitted as an expression, not a number.
      // For (2, -1) and SEARCH_SPAN 2 it comes to 1 * WINDOW + 4. The sum is taken before the
      // conversion to uint, and the ring test keeps it from being negative.
      const std::string k = "uint(" + std::to_string(qy) + " + SEARCH_SPAN) * WINDOW + uint(" +
                            std::to_string(qx) + " + SEARCH_SPAN)";
      s += "#if SEARCH_SPAN >= " + std::to_string(ring) + "\n";
      // The centre offset is emitted for pairs alone, matching the test in kLoop: in a single
      // frame the candidate there would be the pixel itself.
      if (ring == 0) {
        s += "#if PAIR\n" + visit(qx, qy, k) + "#endif\n";
      } else {
        s += visit(qx, qy, k);
      }
      s += "#endif\n";
    }
  }
  return s;
}

std::string_view to_text(WindowForm form) { return form == WindowForm::Loop ? "loop" : "unrolled"; }

// Both texts are built on the first call and live in static strings, so the returned view remains
// valid and later calls only choose between them.
std::string_view fused_window_body(WindowForm form) {
  static const std::string loop = build_body(WindowForm::Loop);
  static const std::string unrolled = build_body(WindowForm::Unrolled);
  return form == WindowForm::Loop ? loop : unrolled;
}

}  // namespace lumivex::core::kernels::nlmeans
