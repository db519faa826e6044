#include "lumivex-core/streams/nlmeans/hq_pass_model.hpp"

#include <algorithm>
#include <cmath>
#include <optional>

namespace lumivex::test::streams::nlmeans {

std::vector<double> model_hq_frame(const HqFrame& f) {
  const int w = static_cast<int>(f.width), h = static_cast<int>(f.height);
  const int s = static_cast<int>(f.search_radius), pr = static_cast<int>(f.patch_radius);
  const int r = static_cast<int>(f.radius);
  // Lane c of the pixel at (x, y) of ring slot `slot`, each coordinate clamped
  // into the frame on its own.
  const auto at = [&](uint32_t slot, int x, int y, uint32_t c) -> double {
    x = std::clamp(x, 0, w - 1);
    y = std::clamp(y, 0, h - 1);
    return f.ring[((size_t{slot} * f.height + y) * f.width + x) * f.lanes + c];
  };
  // The distance of the patch around (x, y) in `a` to the patch around
  // (x + qx, y + qy) in `b`, position by position, the channels weighted so
  // that one, two and three compare alike.
  const double scale = f.channels == 1 ? 3.0 : f.channels == 2 ? 1.5 : 1.0;
  const auto distance = [&](uint32_t a, uint32_t b, int x, int y, int qx, int qy) {
    double d = 0.0;
    for (int uy = -pr; uy <= pr; ++uy) {
      for (int ux = -pr; ux <= pr; ++ux) {
        for (uint32_t c = 0; c < f.channels; ++c) {
          const double e = at(a, x + ux, y + uy, c) - at(b, x + ux + qx, y + uy + qy, c);
          d += e * e;
        }
      }
    }
    return d * scale;
  };
  // A neighbour frame's patch distance counts only the positions whose pixel
  // and candidate both lie inside the frame, scaled by the patch's size over
  // their number; a candidate whose own pixel lies outside weighs nothing.
  const auto inside = [&](int x, int y) { return x >= 0 && y >= 0 && x < w && y < h; };
  const auto pair_distance = [&](uint32_t a, uint32_t b, int x, int y, int qx,
                                 int qy) -> std::optional<double> {
    if (!inside(x + qx, y + qy)) return std::nullopt;
    double d = 0.0;
    int counted = 0;
    for (int uy = -pr; uy <= pr; ++uy) {
      for (int ux = -pr; ux <= pr; ++ux) {
        if (!inside(x + ux, y + uy) || !inside(x + ux + qx, y + uy + qy)) continue;
        ++counted;
        for (uint32_t c = 0; c < f.channels; ++c) {
          const double e = at(a, x + ux, y + uy, c) - at(b, x + ux + qx, y + uy + qy, c);
          d += e * e;
        }
      }
    }
    return d * scale * double((2 * pr + 1) * (2 * pr + 1)) / double(counted);
  };
  const auto weight = [&](double d, double offset) {
    return std::exp(-std::max(d - offset, 0.0) * f.h2_inv_norm);
  };
  const auto table = [&](int qx, int qy) {
    if (f.correlation <= 0.0) return f.noise_offset;
    return (1.0 - std::pow(f.correlation, std::sqrt(double(qx * qx + qy * qy)))) * f.noise_offset;
  };

  const uint32_t centre = f.slot_at[r];
  std::vector<double> out(size_t{f.width} * f.height * f.channels);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      std::vector<double> acc(f.channels, 0.0);
      double total = 0.0, top = f.centre_floor;
      const auto add = [&](double wt, uint32_t slot, int px, int py) {
        for (uint32_t c = 0; c < f.channels; ++c) acc[c] += wt * at(slot, px, py, c);
        total += wt;
        top = std::max(top, wt);
      };
      const auto copy = [&](int d) { return !f.copies.empty() && f.copies[size_t(d + r)]; };
      for (int dt = -r; dt < 0; ++dt) {
        const uint32_t earlier = f.slot_at[r + dt], later = f.slot_at[r - dt];
        for (int qy = -s; qy <= s; ++qy) {
          for (int qx = -s; qx <= s; ++qx) {
            const auto d_e = pair_distance(centre, earlier, x, y, qx, qy);
            const auto d_l = pair_distance(centre, later, x, y, -qx, -qy);
            if (!copy(dt) && d_e) add(weight(*d_e, f.noise_offset), earlier, x + qx, y + qy);
            if (!copy(-dt) && d_l) add(weight(*d_l, f.noise_offset), later, x - qx, y - qy);
          }
        }
      }
      for (int qy = -s; qy <= s; ++qy) {
        for (int qx = -s; qx <= s; ++qx) {
          if (qx == 0 && qy == 0) continue;
          add(weight(distance(centre, centre, x, y, qx, qy), table(qx, qy)), centre, x + qx,
              y + qy);
        }
      }
      const double self = f.self_weight * top, sum = self + total;
      for (uint32_t c = 0; c < f.channels; ++c) {
        const double v = at(centre, x, y, c);
        out[(size_t(y) * f.width + x) * f.channels + c] =
            sum > 1e-30 ? (v * self + acc[c]) / sum : v;
      }
    }
  }
  return out;
}

}  // namespace lumivex::test::streams::nlmeans
