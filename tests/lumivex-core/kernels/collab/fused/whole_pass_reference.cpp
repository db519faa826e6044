#include "lumivex-core/kernels/collab/fused/whole_pass_reference.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numbers>
#include <utility>

#include "kernels/collab/fused/collab_fused.hpp"

namespace lumivex::test::kernels::collab::fused {

namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();
// The constants the definition gives as floats, at their float values.
const double kHaar = static_cast<double>(0.70710677f);
const double kLevelLow = static_cast<double>(core::kernels::collab::fused::kCurveLevelLow);
const double kLevelHigh = static_cast<double>(core::kernels::collab::fused::kCurveLevelHigh);
// What the strength map scales, as the pass names it.
constexpr uint32_t kMapScalesLevel =
    static_cast<uint32_t>(core::kernels::collab::fused::MapMode::LevelAndClass);
constexpr uint32_t kMapScalesThreshold =
    static_cast<uint32_t>(core::kernels::collab::fused::MapMode::ChromaFlat);
const double kWeightFloor = static_cast<double>(1e-12f);
const double kEnergyFloor = static_cast<double>(1e-20f);

// How far float arithmetic may carry a value away from this model: a patch
// distance (a difference and a square per pixel, 8 x channels terms summed
// per lane, then three sums over the lanes: about 12 roundings of 2^-24) by
// a relative kDistanceError, three times that; a transform coefficient (two
// DCT passes and three Haar levels, whose sums carry the group's largest
// coefficient, its mean term) by kCoefficientError times one plus that
// largest magnitude, about five times the worst case.
constexpr double kDistanceError = 2e-6;
constexpr double kCoefficientError = 5e-6;

bool near_tie(double a, double b) {
  return std::abs(a - b) <= kDistanceError * std::max(std::abs(a), std::abs(b)) + 1e-9;
}

uint32_t ceil_div(uint32_t a, uint32_t b) { return (a + b - 1) / b; }

// A signed corner clamped into 0 .. limit.
uint32_t clamp_corner(int64_t v, uint32_t limit) {
  return static_cast<uint32_t>(std::clamp<int64_t>(v, 0, limit));
}

struct Patch {
  uint32_t x = 0, y = 0, t = 0;  // top-left corner; 0 the centre frame, t the neighbour t - 1
  uint32_t packed() const { return (t << 26) | (y << 13) | x; }
};

// The orthonormal DCT-II: B[k][n] = c(k) cos(pi (2n + 1) k / 16).
std::array<std::array<double, 8>, 8> dct_basis() {
  std::array<std::array<double, 8>, 8> b{};
  for (int k = 0; k < 8; ++k) {
    const double scale = k == 0 ? 1.0 / std::sqrt(8.0) : 0.5;
    for (int n = 0; n < 8; ++n) b[k][n] = scale * std::cos(std::numbers::pi * (2 * n + 1) * k / 16);
  }
  return b;
}

// One level of a Haar ladder over the positions base + i stride, i < len.
enum class Kind { Forward, Inverse, Variance };
void haar_level(std::array<double, 8>& v, uint32_t base, uint32_t stride, uint32_t len, Kind kind) {
  std::array<double, 8> s{};
  for (uint32_t i = 0; i < len; ++i) s[i] = v[base + i * stride];
  const uint32_t h = len / 2;
  for (uint32_t j = 0; j < h; ++j) {
    if (kind == Kind::Forward) {
      v[base + j * stride] = (s[2 * j] + s[2 * j + 1]) * kHaar;
      v[base + (h + j) * stride] = (s[2 * j] - s[2 * j + 1]) * kHaar;
    } else if (kind == Kind::Inverse) {
      v[base + 2 * j * stride] = (s[j] + s[h + j]) * kHaar;
      v[base + (2 * j + 1) * stride] = (s[j] - s[h + j]) * kHaar;
    } else {
      v[base + j * stride] = v[base + (h + j) * stride] = (s[2 * j] + s[2 * j + 1]) * 0.5;
    }
  }
}

// The ladder over `count` positions: halving levels forward (and for the
// variances), the same levels in reverse order backward.
void haar_ladder(std::array<double, 8>& v, uint32_t base, uint32_t stride, uint32_t count,
                 Kind kind) {
  const uint32_t lengths[] = {8, 4, 2};
  if (kind == Kind::Inverse) {
    for (int i = 2; i >= 0; --i) {
      if (count >= lengths[i]) haar_level(v, base, stride, lengths[i], kind);
    }
  } else {
    for (uint32_t len : lengths) {
      if (count >= len) haar_level(v, base, stride, len, kind);
    }
  }
}

// Along the group: the stack of `members` positions, or the grid of
// `frames` frames (fastest) by 8 / frames seeds, frames axis first.
void group_transform(std::array<double, 8>& v, bool grid, uint32_t frames, uint32_t members,
                     Kind kind) {
  if (!grid) {
    haar_ladder(v, 0, 1, members, kind);
    return;
  }
  const uint32_t seeds = 8 / frames;
  const auto frame_axis = [&] {
    for (uint32_t s = 0; s < seeds; ++s) haar_ladder(v, s * frames, 1, frames, kind);
  };
  const auto seed_axis = [&] {
    for (uint32_t f = 0; f < frames; ++f) haar_ladder(v, f, frames, seeds, kind);
  };
  if (kind == Kind::Inverse) {
    seed_axis();
    frame_axis();
  } else {
    frame_axis();
    seed_axis();
  }
}

// A coefficient of the group transform: member (stack position) m, DCT
// frequency a along the patch's rows (the device's lane) and b along its
// columns.
struct Coefficient {
  uint32_t channel, m, a, b;
  friend bool operator==(const Coefficient&, const Coefficient&) = default;
};

// What one group adds, in a fixed order, so two runs of a group line up.
struct Contribution {
  size_t index;
  double value, weight;
};
struct GroupOutcome {
  double group_weight = 0.0;
  std::vector<Contribution> accum, wsum;
  std::vector<Coefficient> undecided;
};

struct Group {
  uint32_t win_x0 = 0, win_x1 = 0, win_y0 = 0, win_y1 = 0;  // the spatial window's corners
  std::array<Patch, 8> members;
  std::array<uint32_t, 8> slots{};
  uint32_t size = 1;
  bool grid = false, filled = false;
  double lambda_first = 0.0, lambda_other = 0.0;
  int clamped = 0;  // -1 raised to the clamp's floor, 1 lowered to its ceiling
};

class Model {
 public:
  Model(const PassShape& shape, const PassTables& tables)
      : s_(shape), t_(tables), basis_(dct_basis()) {}

  ModelPass run() {
    const uint32_t pixels = s_.width * s_.height, slots = 2 * s_.radius + 1;
    ModelPass out;
    for (ModelSums* sums : {&out.accum, &out.wsum}) {
      const size_t n = size_t{slots} * pixels * (sums == &out.accum ? s_.lanes : 1);
      sums->value.assign(n, 0.0);
      sums->weight.assign(n, 0.0);
      sums->count.assign(n, 0);
      sums->slack.assign(n, 0.0);
    }
    const uint32_t refs_x = ceil_div(s_.width - 8, 4) + 1, refs_y = ceil_div(s_.height - 8, 4) + 1;
    out.group_weight.assign(size_t{refs_x} * refs_y, 0.0);
    out.group_weight_slack.assign(out.group_weight.size(), 0.0);
    for (uint32_t row = 0; row < refs_y; ++row) {
      for (uint32_t col = 0; col < refs_x; ++col) {
        const size_t ref = size_t{row} * refs_x + col;
        bool unsure = false;
        const Group group =
            assemble(std::min(4 * col, s_.width - 8), std::min(4 * row, s_.height - 8), unsure);
        const GroupOutcome main = filter(group, nullptr);
        out.groups += 1;
        out.grid_groups += group.grid ? 1 : 0;
        out.filled_grid_groups += group.filled ? 1 : 0;
        out.level_raised += group.clamped < 0 ? 1 : 0;
        out.level_lowered += group.clamped > 0 ? 1 : 0;
        out.group_weight[ref] = main.group_weight;
        add(main.accum, out.accum);
        add(main.wsum, out.wsum);
        if (unsure) {
          out.unchecked_groups += 1;
          out.group_weight_slack[ref] = kInfinity;
          leave_unchecked(group, out);
          continue;
        }
        out.undecided_coefficients += static_cast<uint32_t>(main.undecided.size());
        for (const Coefficient& flip : main.undecided) {
          const GroupOutcome other = filter(group, &flip);
          out.group_weight_slack[ref] += std::abs(other.group_weight - main.group_weight);
          add_slack(main.accum, other.accum, out.accum);
          add_slack(main.wsum, other.wsum, out.wsum);
        }
      }
    }
    return out;
  }

 private:
  // Where a group could add once a near tie goes the other way: in the
  // centre frame, any patch of its spatial window; in a neighbour frame, any
  // patch of the windows that the followed vectors of the blocks covering
  // those positions predict. Every sum there is left unchecked.
  void leave_unchecked(const Group& g, ModelPass& out) const {
    const uint32_t pixels = s_.width * s_.height;
    // Every pixel of the patches whose corners lie in x0 .. x1, y0 .. y1,
    // the corners clamped into the frame as the searches clamp them.
    const auto mark = [&](uint32_t slot, int64_t x0, int64_t x1, int64_t y0, int64_t y1) {
      const uint32_t left = clamp_corner(x0, s_.width - 8), right = clamp_corner(x1, s_.width - 8);
      const uint32_t top = clamp_corner(y0, s_.height - 8),
                     bottom = clamp_corner(y1, s_.height - 8);
      for (uint32_t y = top; y <= bottom + 7; ++y) {
        for (uint32_t x = left; x <= right + 7; ++x) {
          const size_t q = size_t{slot} * pixels + size_t{y} * s_.width + x;
          out.wsum.slack[q] = kInfinity;
          for (uint32_t c = 0; c < s_.lanes; ++c) out.accum.slack[q * s_.lanes + c] = kInfinity;
        }
      }
    };
    mark(t_.centre_slot, g.win_x0, g.win_x1, g.win_y0, g.win_y1);
    if (s_.grid_frames < 2) return;
    const auto blocks = [&](uint32_t lo_pos, uint32_t hi_pos, uint32_t count) {
      const uint32_t hi = std::min(hi_pos / s_.blk_step, count - 1);
      const uint32_t lo = ceil_div(std::max(lo_pos + 8, s_.blksize) - s_.blksize, s_.blk_step);
      return std::pair{std::min(lo, std::min(lo_pos / s_.blk_step, count - 1)), hi};
    };
    const auto [bx0, bx1] = blocks(g.win_x0, g.win_x1, s_.blocks_x);
    const auto [by0, by1] = blocks(g.win_y0, g.win_y1, s_.blocks_y);
    for (uint32_t step = 0; step < 2 * s_.radius; ++step) {
      for (uint32_t by = by0; by <= by1; ++by) {
        for (uint32_t bx = bx0; bx <= bx1; ++bx) {
          const uint32_t blk = by * s_.blocks_x + bx;
          if (!(t_.confidence[size_t{step} * s_.conf_stride + blk] >= t_.c_min)) continue;
          const int32_t* v = &t_.mv_field[size_t{step} * s_.mv_stride + 2 * blk];
          const int64_t r = s_.refine;
          mark(t_.neighbour_slots[step], g.win_x0 + v[0] - r, g.win_x1 + v[0] + r,
               g.win_y0 + v[1] - r, g.win_y1 + v[1] + r);
        }
      }
    }
  }

  double pixel(uint32_t slot, uint32_t x, uint32_t y, uint32_t c) const {
    return t_.ring[((size_t{slot} * s_.height + y) * s_.width + x) * s_.lanes + c];
  }

  // The patch distance: the squared differences over 64 pixels and the real
  // channels, weighted so that one, two and three channels compare alike.
  double distance(const Patch& from, uint32_t x, uint32_t y, uint32_t slot) const {
    double sum = 0.0;
    for (uint32_t i = 0; i < 8; ++i) {
      for (uint32_t l = 0; l < 8; ++l) {
        for (uint32_t c = 0; c < s_.channels; ++c) {
          const double d =
              pixel(t_.centre_slot, from.x + l, from.y + i, c) - pixel(slot, x + l, y + i, c);
          sum += d * d;
        }
      }
    }
    return sum * (s_.channels == 1 ? 3.0 : s_.channels == 2 ? 1.5 : 1.0);
  }

  // The group of the reference patch at (x, y); `unsure` when its members
  // hang on a near tie of the searches.
  Group assemble(uint32_t ref_x, uint32_t ref_y, bool& unsure) const {
    const int64_t r = s_.spatial_radius;
    const uint32_t x0 = clamp_corner(int64_t{ref_x} - r, s_.width - 8);
    const uint32_t x1 = clamp_corner(int64_t{ref_x} + r, s_.width - 8);
    const uint32_t y0 = clamp_corner(int64_t{ref_y} - r, s_.height - 8);
    const uint32_t y1 = clamp_corner(int64_t{ref_y} + r, s_.height - 8);
    // Spatial list: the reference first, then ascending distance, ties in
    // row-major visiting order.
    std::vector<std::pair<double, Patch>> ranked;
    for (uint32_t y = y0; y <= y1; ++y) {
      for (uint32_t x = x0; x <= x1; ++x) {
        const bool self = x == ref_x && y == ref_y;
        ranked.push_back({self ? -kInfinity : distance({ref_x, ref_y, 0}, x, y, t_.centre_slot),
                          Patch{x, y, 0}});
      }
    }
    std::stable_sort(ranked.begin(), ranked.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (size_t k = 1; k + 1 < ranked.size() && k < 8; ++k) {
      unsure = unsure || near_tie(ranked[k].first, ranked[k + 1].first);
    }
    Group g;
    g.win_x0 = x0;
    g.win_x1 = x1;
    g.win_y0 = y0;
    g.win_y1 = y1;
    for (size_t j = 0; j < 8 && j < ranked.size(); ++j) g.members[j] = ranked[j].second;
    const uint32_t candidates = static_cast<uint32_t>(ranked.size());
    while (g.size * 2 <= candidates && g.size * 2 <= 8) g.size *= 2;

    if (s_.grid_frames >= 2) {
      // Each member place of a column holds the nearer of the frame's match
      // and its spare, a spatial list entry past the seeds: the columns' last
      // places pair with the best spares, round by round over the seeds. A
      // match keeps its place when it is no farther from its seed than the
      // spare is from the reference; a place without a match takes the spare.
      // The grid is taken once some match kept its place.
      bool grid_unsure = false;
      std::array<Patch, 8> grid{};
      const uint32_t frames = s_.grid_frames, seeds = 8 / frames;
      std::vector<std::vector<double>> columns(seeds);
      for (uint32_t seed = 0; seed < seeds; ++seed) {
        columns[seed] = walk(g.members[seed], seed, grid, grid_unsure);
      }
      uint32_t kept = 0;
      bool filled = false;
      uint32_t spare = seeds;
      for (uint32_t f = frames - 1; f >= 1; --f) {
        for (uint32_t seed = 0; seed < seeds; ++seed, ++spare) {
          const double spare_dist = spare < ranked.size() ? ranked[spare].first : kInfinity;
          const bool has = f <= columns[seed].size();
          if (has) grid_unsure = grid_unsure || near_tie(columns[seed][f - 1], spare_dist);
          if (has && columns[seed][f - 1] <= spare_dist) {
            kept += 1;
          } else {
            grid[frames * seed + f] = g.members[spare];
            filled = true;
          }
        }
      }
      if (g.size == 8 && kept > 0) {
        g.members = grid;
        g.grid = true;
        g.filled = filled;
        unsure = unsure || grid_unsure;
      }
    }
    for (uint32_t j = 0; j < 8; ++j) {
      const uint32_t t = g.members[j].t;
      g.slots[j] = t > 0 ? t_.neighbour_slots[t - 1] : t_.centre_slot;
    }

    // Threshold multipliers from the brightness of the reference patch.
    double sum = 0.0;
    for (uint32_t i = 0; i < 8; ++i) {
      for (uint32_t l = 0; l < 8; ++l) sum += pixel(t_.centre_slot, ref_x + l, ref_y + i, 0);
    }
    const double at = std::clamp(sum / 64.0 * 16.0 - 0.5, 0.0, 15.0);
    const uint32_t i0 = std::min(static_cast<uint32_t>(at), 14u);
    const double curve =
        t_.noise_curve[i0] + (t_.noise_curve[i0 + 1] - t_.noise_curve[i0]) * (at - i0);
    const uint32_t map_cols = 2 * ceil_div(s_.width, 16), map_rows = 2 * ceil_div(s_.height, 16);
    const uint32_t cx[] = {ref_x / 8, std::min((ref_x + 7) / 8, map_cols - 1)};
    const uint32_t cy[] = {ref_y / 8, std::min((ref_y + 7) / 8, map_rows - 1)};
    double strength = 0.0;
    for (uint32_t yy : cy) {
      for (uint32_t xx : cx) strength += t_.strength_map[size_t{yy} * map_cols + xx] / 4.0;
    }
    const double unclamped = t_.map_mode == kMapScalesLevel ? curve * strength : curve;
    const double level = std::clamp(unclamped, kLevelLow, kLevelHigh);
    g.clamped = unclamped < kLevelLow ? -1 : unclamped > kLevelHigh ? 1 : 0;
    g.lambda_other = t_.map_mode == kMapScalesThreshold ? t_.lambda_ht * strength : t_.lambda_ht;
    g.lambda_first = t_.curve_valid != 0 ? t_.lambda_ht * level : g.lambda_other;
    return g;
  }

  // Follows `seed` through the neighbour frames into its grid column; the
  // distances of the matches it holds, ascending. `unsure` when a step's best
  // or the column's order hangs on a near tie.
  std::vector<double> walk(const Patch& seed, uint32_t index, std::array<Patch, 8>& grid,
                           bool& unsure) const {
    const uint32_t frames = s_.grid_frames, first = frames * index;
    grid[first] = seed;
    for (uint32_t f = 1; f < frames; ++f) grid[first + f] = Patch{};
    const uint32_t cover = ceil_div(s_.blksize, s_.blk_step);
    const auto covering = [&](uint32_t pos, uint32_t blocks) {
      const uint32_t hi = std::min(pos / s_.blk_step, blocks - 1);
      const uint32_t lo = ceil_div(std::max(pos + 8, s_.blksize) - s_.blksize, s_.blk_step);
      return std::pair{std::min(lo, hi), hi};
    };
    const auto [lo_x, hi_x] = covering(seed.x, s_.blocks_x);
    const auto [lo_y, hi_y] = covering(seed.y, s_.blocks_y);
    std::vector<std::pair<double, Patch>> column;  // ascending, ties in step order
    std::vector<double> step_best;
    for (uint32_t step = 0; step < 2 * s_.radius; ++step) {
      const uint32_t slot = t_.neighbour_slots[step];
      struct Rect {
        uint32_t x0, x1, y0, y1;
      };
      std::vector<Rect> seen;
      std::vector<std::pair<double, Patch>> accepted;
      for (uint32_t dy = 0; dy < cover; ++dy) {
        for (uint32_t dx = 0; dx < cover; ++dx) {
          const uint32_t bx = lo_x + dx, by = lo_y + dy;
          if (bx > hi_x || by > hi_y) continue;
          const uint32_t blk = by * s_.blocks_x + bx;
          if (!(t_.confidence[size_t{step} * s_.conf_stride + blk] >= t_.c_min)) continue;
          const int32_t* v = &t_.mv_field[size_t{step} * s_.mv_stride + 2 * blk];
          const int64_t px = int64_t{seed.x} + v[0], py = int64_t{seed.y} + v[1];
          const Rect w{clamp_corner(px - s_.refine, s_.width - 8),
                       clamp_corner(px + s_.refine, s_.width - 8),
                       clamp_corner(py - s_.refine, s_.height - 8),
                       clamp_corner(py + s_.refine, s_.height - 8)};
          for (uint32_t y = w.y0; y <= w.y1; ++y) {
            for (uint32_t x = w.x0; x <= w.x1; ++x) {
              const Patch p{x, y, step + 1};
              bool skip = std::any_of(seen.begin(), seen.end(), [&](const Rect& r) {
                return r.x0 <= x && x <= r.x1 && r.y0 <= y && y <= r.y1;
              });
              for (uint32_t j = 0; j <= first; ++j) skip = skip || grid[j].packed() == p.packed();
              if (!skip) accepted.push_back({distance(seed, x, y, slot), p});
            }
          }
          seen.push_back(w);
        }
      }
      if (accepted.empty()) continue;
      std::stable_sort(accepted.begin(), accepted.end(),
                       [](const auto& a, const auto& b) { return a.first < b.first; });
      unsure = unsure || (accepted.size() > 1 && near_tie(accepted[0].first, accepted[1].first));
      step_best.push_back(accepted[0].first);
      const auto at = std::upper_bound(column.begin(), column.end(), accepted[0].first,
                                       [](double d, const auto& entry) { return d < entry.first; });
      column.insert(at, accepted[0]);
      if (column.size() > frames - 1) column.pop_back();
    }
    std::sort(step_best.begin(), step_best.end());
    for (size_t k = 0; k + 1 < step_best.size(); ++k) {
      unsure = unsure || near_tie(step_best[k], step_best[k + 1]);
    }
    std::vector<double> distances;
    for (size_t f = 0; f < column.size(); ++f) {
      grid[first + 1 + f] = column[f].second;
      distances.push_back(column[f].first);
    }
    return distances;
  }

  // Filters the group channel by channel and scatters it; `flip` takes one
  // undecided coefficient's decision the other way.
  GroupOutcome filter(const Group& g, const Coefficient* flip) const {
    GroupOutcome out;
    const uint32_t pixels = s_.width * s_.height;
    const auto& prof = t_.dct_profile;
    double scatter_weight = 0.0;
    for (uint32_t c = 0; c < s_.channels; ++c) {
      const double lambda = c == 0 ? g.lambda_first : g.lambda_other;
      const double var = double{t_.sigma[c]} * t_.sigma[c];
      // coef[m][8a + b] = sum over rows j, columns l of B[a][j] B[b][l] X(l, j).
      std::array<std::array<double, 64>, 8> coef{};
      for (uint32_t m = 0; m < 8; ++m) {
        const Patch& p = g.members[m];
        for (uint32_t a = 0; a < 8; ++a) {
          for (uint32_t b = 0; b < 8; ++b) {
            double acc = 0.0;
            for (uint32_t j = 0; j < 8; ++j) {
              for (uint32_t l = 0; l < 8; ++l) {
                acc += basis_[a][j] * basis_[b][l] * pixel(g.slots[m], p.x + l, p.y + j, c);
              }
            }
            coef[m][8 * a + b] = acc;
          }
        }
      }
      std::array<double, 8> member_var;
      member_var.fill(var);
      group_transform(member_var, g.grid, s_.grid_frames, g.size, Kind::Variance);
      for (uint32_t e = 0; e < 64; ++e) {
        std::array<double, 8> along;
        for (uint32_t m = 0; m < 8; ++m) along[m] = coef[m][e];
        group_transform(along, g.grid, s_.grid_frames, g.size, Kind::Forward);
        for (uint32_t m = 0; m < 8; ++m) coef[m][e] = along[m];
      }

      // Which coefficients survive, and the noise variance they keep.
      double peak = 0.0;
      for (const auto& member : coef) {
        for (double x : member) peak = std::max(peak, std::abs(x));
      }
      const double slop = kCoefficientError * (1.0 + peak);
      const auto decide = [&](uint32_t m, uint32_t a, uint32_t b, bool keep, bool undecided) {
        const Coefficient here{c, m, a, b};
        if (undecided) out.undecided.push_back(here);
        return flip != nullptr && *flip == here ? !keep : keep;
      };
      double kept = 0.0;
      if (!s_.pooled) {
        for (uint32_t a = 0; a < 8; ++a) {
          for (uint32_t b = 0; b < 8; ++b) {
            for (uint32_t m = 0; m < g.size; ++m) {
              const double nv = member_var[m] * prof[b] * prof[a];
              const double cut = lambda * std::sqrt(nv), x = std::abs(coef[m][8 * a + b]);
              const bool dc = a == 0 && b == 0 && m == 0;
              const bool keep = dc || decide(m, a, b, x >= cut, std::abs(x - cut) <= slop);
              if (keep) {
                kept += nv;
              } else {
                coef[m][8 * a + b] = 0.0;
              }
            }
          }
        }
      } else {
        // A coefficient survives when the mean normalised energy of its cross
        // (itself and its four neighbours in the frequency plane of its
        // position, the plane's DC counted as nothing) reaches lambda^2
        // pool_ratio^2; each plane's DC is decided alone, and the group's DC
        // always survives.
        const double pool_lambda = lambda * t_.pool_ratio;
        for (uint32_t m = 0; m < g.size; ++m) {
          std::array<double, 64> energy{}, inverse{};
          for (uint32_t a = 0; a < 8; ++a) {
            for (uint32_t b = 0; b < 8; ++b) {
              inverse[8 * a + b] = 1.0 / std::max(member_var[m] * prof[a], kEnergyFloor) /
                                   std::max(double{prof[b]}, kEnergyFloor);
              const double x = coef[m][8 * a + b];
              energy[8 * a + b] = (a == 0 && b == 0) ? 0.0 : x * x * inverse[8 * a + b];
            }
          }
          for (uint32_t a = 0; a < 8; ++a) {
            for (uint32_t b = 0; b < 8; ++b) {
              const double x = coef[m][8 * a + b];
              bool keep;
              if (a == 0 && b == 0) {
                const double cut = lambda * std::sqrt(member_var[m] * prof[0] * prof[0]);
                keep = m == 0 ||
                       decide(m, a, b, std::abs(x) >= cut, std::abs(std::abs(x) - cut) <= slop);
              } else {
                double pool = 0.0, error = 0.0;
                uint32_t members = 0;
                const auto take = [&](uint32_t aa, uint32_t bb) {
                  const uint32_t e = 8 * aa + bb;
                  pool += energy[e];
                  members += 1;
                  if (e != 0) {
                    const double xe = std::abs(coef[m][e]);
                    error += (2 * xe * slop + slop * slop) * inverse[e];
                  }
                };
                take(a, b);
                if (a > 0) take(a - 1, b);
                if (a < 7) take(a + 1, b);
                if (b > 0) take(a, b - 1);
                if (b < 7) take(a, b + 1);
                if ((a == 1 && b == 0) || (a == 0 && b == 1)) members -= 1;
                const double cut = pool_lambda * pool_lambda * members;
                keep = decide(m, a, b, pool >= cut, std::abs(pool - cut) <= error + 1e-9 * cut);
              }
              if (keep) {
                kept += member_var[m] * prof[a] * prof[b];
              } else {
                coef[m][8 * a + b] = 0.0;
              }
            }
          }
        }
      }
      if (c == 0) {
        out.group_weight = std::isfinite(kept) ? 1.0 / std::max(kept, kWeightFloor) : 0.0;
        scatter_weight = out.group_weight * t_.weight_scale;
      }

      for (uint32_t e = 0; e < 64; ++e) {
        std::array<double, 8> along;
        for (uint32_t m = 0; m < 8; ++m) along[m] = coef[m][e];
        group_transform(along, g.grid, s_.grid_frames, g.size, Kind::Inverse);
        for (uint32_t m = 0; m < 8; ++m) coef[m][e] = along[m];
      }
      const double scale = t_.accum_scale;
      for (uint32_t m = 0; m < g.size; ++m) {
        const Patch& p = g.members[m];
        for (uint32_t j = 0; j < 8; ++j) {
          for (uint32_t l = 0; l < 8; ++l) {
            double v = 0.0;
            for (uint32_t a = 0; a < 8; ++a) {
              for (uint32_t b = 0; b < 8; ++b)
                v += basis_[a][j] * basis_[b][l] * coef[m][8 * a + b];
            }
            const double w = scatter_weight * (double{t_.kaiser[j]} * t_.kaiser[l]);
            const size_t q = size_t{g.slots[m]} * pixels + size_t{p.y + j} * s_.width + p.x + l;
            out.accum.push_back(
                {q * s_.lanes + c, std::clamp(v * w, -5.0, 5.0) * scale, std::abs(w) * scale});
            if (c == 0) {
              const double fixed = std::clamp(w, 0.0, 1.0) * scale * 5.0;
              out.wsum.push_back({q, fixed, fixed});
            }
          }
        }
      }
    }
    return out;
  }

  static void add(const std::vector<Contribution>& from, ModelSums& sums) {
    for (const Contribution& c : from) {
      sums.value[c.index] += c.value;
      sums.weight[c.index] += c.weight;
      sums.count[c.index] += 1;
    }
  }

  static void add_slack(const std::vector<Contribution>& main,
                        const std::vector<Contribution>& other, ModelSums& sums) {
    for (size_t i = 0; i < main.size(); ++i) {
      sums.slack[main[i].index] += std::abs(other[i].value - main[i].value);
    }
  }

  const PassShape& s_;
  const PassTables& t_;
  std::array<std::array<double, 8>, 8> basis_;
};

}  // namespace

ModelPass model_pass(const PassShape& shape, const PassTables& tables) {
  return Model(shape, tables).run();
}

double value_bound(const ModelSums& s, size_t i) {
  return 0.5 * s.count[i] + 3e-5 * s.weight[i] + s.slack[i];
}

double weight_bound(const ModelSums& s, size_t i) {
  return 0.5 * s.count[i] + 1e-5 * s.weight[i] + s.slack[i];
}

void add_sums(ModelSums& into, const ModelSums& from) {
  for (size_t i = 0; i < from.value.size(); ++i) {
    into.value[i] += from.value[i];
    into.weight[i] += from.weight[i];
    into.count[i] += from.count[i];
    into.slack[i] += from.slack[i];
  }
}

void clear_entries(ModelSums& sums, size_t first, size_t count) {
  std::fill_n(sums.value.begin() + first, count, 0.0);
  std::fill_n(sums.weight.begin() + first, count, 0.0);
  std::fill_n(sums.count.begin() + first, count, 0u);
  std::fill_n(sums.slack.begin() + first, count, 0.0);
}

ModelFrame model_normalise(const ModelSums& accum, const ModelSums& wsum, uint32_t slot,
                           uint32_t pixels, uint32_t lanes, uint32_t channels) {
  ModelFrame f;
  f.value.assign(size_t{pixels} * lanes, 0.0);
  f.bound.assign(f.value.size(), 0.0);
  for (size_t p = 0; p < pixels; ++p) {
    const size_t q = size_t{slot} * pixels + p;
    const double w = wsum.value[q], bound_w = weight_bound(wsum, q);
    for (uint32_t c = 0; c < channels; ++c) {
      const size_t e = q * lanes + c, out = p * lanes + c;
      if (wsum.count[q] == 0) {
        f.bound[out] = kInfinity;
        continue;
      }
      f.value[out] = 5.0 * accum.value[e] / w;
      f.bound[out] = (5.0 * value_bound(accum, e) + std::abs(f.value[out]) * bound_w) / w + 1e-6;
    }
  }
  return f;
}

float model_accum_scale(uint32_t spatial_radius, uint32_t radius) {
  const double q = ((2 * spatial_radius + 7) >> 2) + 1;
  return static_cast<float>(
      std::exp2(std::floor(std::log2(1073741823.5 / (q * q * 8 * (4 * radius + 1) * 5)))));
}

std::array<double, 8> model_dct_profile(double rho) {
  const auto b = dct_basis();
  std::array<double, 8> out{};
  for (int k = 0; k < 8; ++k) {
    for (int n = 0; n < 8; ++n) {
      for (int m = 0; m < 8; ++m) out[k] += std::pow(rho, std::abs(m - n)) * b[k][m] * b[k][n];
    }
  }
  return out;
}

std::array<double, 8> model_kaiser(double beta) {
  const auto bessel_i0 = [](double z) {
    double term = 1.0, sum = 1.0;
    for (int k = 1; k < 60; ++k) {
      term *= (z / 2) / k;
      sum += term * term;
    }
    return sum;
  };
  std::array<double, 8> taps{};
  for (int n = 0; n < 8; ++n) {
    const double r = 2.0 * n / 7.0 - 1.0;
    taps[n] = bessel_i0(beta * std::sqrt(1.0 - r * r)) / bessel_i0(beta);
  }
  return taps;
}

}  // namespace lumivex::test::kernels::collab::fused
