/*
 * Computes on the CPU the vectors and confidences that device results are compared with. For each
 * block, candidate_set gathers vectors from the input field, then regularise_reference sums the
 * absolute pixel differences of each candidate, adds a distance penalty and keeps the cheapest.
 * Results go to separate arrays, so one block's choice never influences its neighbours. Pixel
 * reads are clamped to the frame, while reads of neighbouring blocks are guarded by in_grid.
 */
#include "lumivex-core/kernels/motion/regularise/regularise_reference.hpp"

#include <algorithm>

namespace lumivex::test::kernels::motion::regularise {
namespace {

// n must be at least 1: n = 0 would turn v = 0 into -1.
int32_t clamp_coord(int32_t v, int32_t n) { return v < 0 ? 0 : (v >= n ? n - 1 : v); }

bool in_grid(const core::kernels::motion::Nl4dMvRegulariseInfo& info, int32_t x, int32_t y) {
  return x >= 0 && y >= 0 && x < static_cast<int32_t>(info.blocks_x) &&
         y < static_cast<int32_t>(info.blocks_y);
}

Vec vector_at(const std::vector<int32_t>& mv, uint32_t blocks_x, int32_t x, int32_t y) {
  const size_t n = static_cast<size_t>(y) * blocks_x + static_cast<size_t>(x);
  return {mv[2 * n], mv[2 * n + 1]};
}

}  // namespace

// Sorts its own copy, leaving the caller's list untouched. n must be between 1 and the list's
// size, since n = 0 would wrap the unsigned n - 1. For n = 4 the index is 3 / 2 = 1, the second
// smallest.
int32_t median_of(std::vector<int32_t> values, uint32_t n) {
  std::sort(values.begin(), values.begin() + n);
  return values[(n - 1) / 2];
}

CandidateSet candidate_set(const core::kernels::motion::Nl4dMvRegulariseInfo& info,
                           const std::vector<int32_t>& mv_in, uint32_t bx, uint32_t by) {
  const int32_t x = static_cast<int32_t>(bx);
  const int32_t y = static_cast<int32_t>(by);
  std::vector<int32_t> nx, ny;
  for (int32_t dy = -1; dy <= 1; ++dy) {
    for (int32_t dx = -1; dx <= 1; ++dx) {
      if ((dx != 0 || dy != 0) && in_grid(info, x + dx, y + dy)) {
        const Vec v = vector_at(mv_in, info.blocks_x, x + dx, y + dy);
        nx.push_back(v.x);
        ny.push_back(v.y);
      }
    }
  }
  CandidateSet set;
  const Vec own = vector_at(mv_in, info.blocks_x, x, y);
  set.reference = own;
  if (!nx.empty()) {
    const auto n = static_cast<uint32_t>(nx.size());
    // x and y are sorted independently, so the result may be a vector that no neighbour holds. A
    // block without neighbours keeps its own vector as reference.
    set.reference = {median_of(nx, n), median_of(ny, n)};
  }
  set.slots[0] = own;
  set.slots[1] = set.reference;
  const std::array<Vec, 4> moves = {{{-1, 0}, {1, 0}, {0, -1}, {0, 1}}};
  for (size_t k = 0; k < 4; ++k) {
    const int32_t cx = x + moves[k].x;
    const int32_t cy = y + moves[k].y;
    // Outside the grid the own vector fills the slot, which keeps the slot positions fixed.
    set.slots[2 + k] = in_grid(info, cx, cy) ? vector_at(mv_in, info.blocks_x, cx, cy) : own;
  }
  set.slots[6] = {0, 0};
  return set;
}

Regularised regularise_reference(const core::kernels::motion::Nl4dMvRegulariseInfo& info,
                                 const std::vector<float>& centre,
                                 const std::vector<float>& neighbour,
                                 const std::vector<int32_t>& mv_in, float lambda_pixel,
                                 float sad_noise_floor, float thsad) {
  const auto w = static_cast<int32_t>(info.width);
  const auto h = static_cast<int32_t>(info.height);
  Regularised out;
  out.mv.resize(2 * size_t{info.blocks_x} * info.blocks_y);
  out.confidence.resize(size_t{info.blocks_x} * info.blocks_y);
  for (uint32_t by = 0; by < info.blocks_y; ++by) {
    for (uint32_t bx = 0; bx < info.blocks_x; ++bx) {
      const CandidateSet set = candidate_set(info, mv_in, bx, by);
      const int32_t ox = static_cast<int32_t>(bx * info.step);
      const int32_t oy = static_cast<int32_t>(by * info.step);
      std::array<float, 7> sad{}, cost{};
      for (size_t k = 0; k < 7; ++k) {
        const Vec v = set.slots[k];
        float s = 0.0f;
        for (int32_t row = 0; row < static_cast<int32_t>(info.blksize); ++row) {
          for (int32_t col = 0; col < static_cast<int32_t>(info.blksize); ++col) {
            const float r = centre[static_cast<size_t>(clamp_coord(oy + row, h) * w +
                                                       clamp_coord(ox + col, w))];
            // The vector is added before clamping, so one pointing far outside the frame reads
            // edge pixels.
            const float c = neighbour[static_cast<size_t>(clamp_coord(oy + row + v.y, h) * w +
                                                          clamp_coord(ox + col + v.x, w))];
            const float d = r - c;
            // Float sums depend on the order of their terms, so keep the row-by-row accumulation.
            s = s + (d < 0.0f ? -d : d);
          }
        }
        const int32_t dist = std::abs(v.x - set.reference.x) + std::abs(v.y - set.reference.y);
        sad[k] = s;
        const float penalty = lambda_pixel * static_cast<float>(dist);
        cost[k] = s + penalty;
      }
      size_t best = 0;
      for (size_t k = 1; k < 7; ++k) {
        // Strict comparison lets the lowest slot win ties, which favours the own vector in slot 0.
        if (cost[k] < cost[best]) best = k;
      }
      const size_t b = size_t{by} * info.blocks_x + bx;
      out.mv[2 * b] = set.slots[best].x;
      out.mv[2 * b + 1] = set.slots[best].y;
      // Uses the plain SAD: the penalty steers the choice but doesn't lower the confidence.
      float e = sad[best] - sad_noise_floor;
      if (e < 0.0f) e = 0.0f;
      const float t2 = thsad * thsad;
      const float e2 = e * e;
      // With thsad 3 and an excess of 1 this is (9 - 1) / (9 + 1) = 0.8. An excess beyond thsad
      // turns it negative, hence the clamp below.
      float conf = (t2 - e2) / (t2 + e2);
      if (conf < 0.0f) conf = 0.0f;
      out.confidence[b] = conf;
    }
  }
  return out;
}

}  // namespace lumivex::test::kernels::motion::regularise
