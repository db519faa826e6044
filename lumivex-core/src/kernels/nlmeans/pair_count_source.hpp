// The part of a pair's patch distance that lies inside the frame, one text
// that every road weighing a neighbour frame's candidates includes (the fused
// pair window in both shapes and the separable pair's vertical pass).
//
// A pair's candidates are pixels of another picture: where a patch reaches
// past the frame's edge, the clamped copies of the centre and of the
// neighbour are copies of two different pictures (on a moving picture they
// differ even at the true offset), and so is a candidate patch past the
// neighbour's edge. So a pair's patch distance counts only the positions
// whose centre pixel and candidate pixel both lie inside the frame, and is
// scaled by the patch's size over their number to keep its scale; a
// candidate whose own pixel lies past the edge (a clamped copy of another
// pixel) adds nothing. A patch wholly inside, the interior's, is scaled by 1
// exactly, so the interior's sums are unchanged bit for bit. The spatial
// window keeps its clamped patches: there both copies are of the same
// picture.
//
// Owns: kPairCountSource. Depends on: nothing; the including body defines
// WIDTH, HEIGHT and PATCH_RADIUS. Thread safety: a constant.
#pragma once

#include <string_view>

namespace lumivex::core::kernels::nlmeans {

inline constexpr std::string_view kPairCountSource = R"(
// Whether the pixel at (px, py) and its candidate at (px + qx, py + qy) both
// lie inside the frame.
bool pair_counted(int px, int py, int qx, int qy) {
  return px >= 0 && py >= 0 && px < int(WIDTH) && py < int(HEIGHT) && px + qx >= 0 &&
         py + qy >= 0 && px + qx < int(WIDTH) && py + qy < int(HEIGHT);
}

// The positions along one axis of the patch around c, of a frame n long,
// that pair_counted counts for the offset q.
int pair_span(int c, int q, int n) {
  int lo = max(-int(PATCH_RADIUS), max(-c, -c - q));
  int hi = min(int(PATCH_RADIUS), min(n - 1 - c, n - 1 - c - q));
  return max(hi - lo + 1, 0);
}

// The factor of the patch distance of the pixel (x, y) to its candidate at
// offset (qx, qy): the patch's size over the positions counted, or 0 when
// the candidate's own pixel lies past the edge (its weight is then dropped).
float pair_scale(int x, int y, int qx, int qy) {
  if (x + qx < 0 || y + qy < 0 || x + qx >= int(WIDTH) || y + qy >= int(HEIGHT)) {
    return 0.0f;
  }
  int side = 2 * int(PATCH_RADIUS) + 1;
  int counted = pair_span(x, qx, int(WIDTH)) * pair_span(y, qy, int(HEIGHT));
  if (counted == 0) {
    return 0.0f;
  }
  return float(side * side) / float(counted);
}
)";

}  // namespace lumivex::core::kernels::nlmeans
