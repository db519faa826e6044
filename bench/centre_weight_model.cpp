/*
 * Splits NL-means into a costly part done once and a cheap part repeated per strength. The
 * constructor stores a plane of patch distances for each frame and search offset; filter() turns
 * them into exponential weights, sums the shifted pixels and adds the centre pixel last. Nothing
 * changes after construction, so one model serves many strengths and rules.
 */
#include "centre_weight_model.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>

namespace lumivex::bench {

// Needs at least one frame, and width x height samples in each. Memory grows with the search:
// temporal radius 1 and search radius 2 store 3 x 25 = 75 distance planes.
CentreWeightModel::CentreWeightModel(const std::vector<std::vector<uint8_t>>& frames,
                                     uint32_t width, uint32_t height, uint32_t centre,
                                     uint32_t temporal_radius, uint32_t search_radius,
                                     uint32_t patch_radius)
    : width_(width), height_(height), centre_(centre), patch_radius_(patch_radius) {
  for (const auto& frame : frames) {
    std::vector<float> f(frame.size());
    for (size_t i = 0; i < frame.size(); ++i) f[i] = static_cast<float>(frame[i]) / 255.0f;
    frames_.push_back(std::move(f));
  }
  const int64_t last = static_cast<int64_t>(frames.size()) - 1;
  const int p = static_cast<int>(patch_radius);
  const int s = static_cast<int>(search_radius);
  const int64_t ext_w = int64_t{width} + 2 * p;
  const int64_t ext_h = int64_t{height} + 2 * p;
  std::vector<float> per_pixel(static_cast<size_t>(ext_w * ext_h));
  std::vector<float> rows(static_cast<size_t>(width * ext_h));
  for (int dt = -static_cast<int>(temporal_radius); dt <= static_cast<int>(temporal_radius); ++dt) {
    const uint32_t t = static_cast<uint32_t>(std::clamp<int64_t>(int64_t{centre} + dt, 0, last));
    for (int dy = -s; dy <= s; ++dy) {
      for (int dx = -s; dx <= s; ++dx) {
        // Squared differences of every position of the frame widened by the
        // patch margin, each read clamped on its own (luma: channel scale 3).
        for (int64_t y = 0; y < ext_h; ++y) {
          for (int64_t x = 0; x < ext_w; ++x) {
            const float a = pixel(centre, x - p, y - p);
            const float b = pixel(t, x - p + dx, y - p + dy);
            per_pixel[static_cast<size_t>(y * ext_w + x)] = 3.0f * (a - b) * (a - b);
          }
        }
        // Box sums over the patch: along rows, then along columns.
        for (int64_t y = 0; y < ext_h; ++y) {
          for (uint32_t x = 0; x < width; ++x) {
            float sum = 0.0f;
            // Widened column x is image column x - p, so k = 0..2p spans the patch centred on x:
            // with p = 1 and x = 0, image columns -1, 0 and 1.
            for (int k = 0; k <= 2 * p; ++k)
              sum += per_pixel[static_cast<size_t>(y * ext_w + x + k)];
            rows[static_cast<size_t>(y * width + x)] = sum;
          }
        }
        // The centre flag tests dt, not t: with centre 0, dt = -1 also clamps to frame 0, but its
        // zero offset stays an ordinary neighbour of distance 0 and weight 1.
        Offset o{.frame = t,
                 .dx = dx,
                 .dy = dy,
                 .centre = dt == 0 && dx == 0 && dy == 0,
                 .dist = std::vector<float>(size_t{width} * height)};
        for (uint32_t y = 0; y < height; ++y) {
          for (uint32_t x = 0; x < width; ++x) {
            float sum = 0.0f;
            for (int k = 0; k <= 2 * p; ++k) sum += rows[size_t{y + k} * width + x];
            o.dist[size_t{y} * width + x] = sum;
          }
        }
        offsets_.push_back(std::move(o));
      }
    }
  }
}

float CentreWeightModel::pixel(uint32_t frame, int64_t x, int64_t y) const {
  const int64_t cx = std::clamp<int64_t>(x, 0, width_ - 1);
  const int64_t cy = std::clamp<int64_t>(y, 0, height_ - 1);
  return frames_[frame][static_cast<size_t>(cy * width_ + cx)];
}

std::string CentreRule::name() const {
  if (visit) return floor == 0.0f ? "visit" : "visit, floor";
  if (floor == FLT_EPSILON) return "floor FLT_EPS";
  char text[32];
  std::snprintf(text, sizeof text, "floor %g", static_cast<double>(floor));
  return text;
}

std::vector<uint8_t> CentreWeightModel::filter(float strength, const CentreRule& rule) const {
  const float side = static_cast<float>(2 * patch_radius_ + 1);
  // Strength is in 8-bit units and distances in [0, 1], hence 255 squared; 3 and side squared
  // cancel the channel scale and patch size. A patch off by exactly h everywhere gets exp(-1),
  // about 0.37, at any patch radius. Strength must not be zero.
  const float h2_inv_norm = 65025.0f / (3.0f * strength * strength * side * side);
  const size_t pixels = size_t{width_} * height_;
  std::vector<float> accum(pixels, 0.0f), weight_sum(pixels, 0.0f), max_weight(pixels, rule.floor);
  for (const Offset& o : offsets_) {
    if (o.centre && !rule.visit) continue;
    for (uint32_t y = 0; y < height_; ++y) {
      for (uint32_t x = 0; x < width_; ++x) {
        const size_t i = size_t{y} * width_ + x;
        const float w = o.centre ? 1.0f : std::exp(-std::max(o.dist[i], 0.0f) * h2_inv_norm);
        accum[i] += w * pixel(o.frame, int64_t{x} + o.dx, int64_t{y} + o.dy);
        weight_sum[i] += w;
        max_weight[i] = std::max(max_weight[i], w);
      }
    }
  }
  std::vector<uint8_t> out(pixels);
  for (size_t i = 0; i < pixels; ++i) {
    const float c = frames_[centre_][i];
    const float total = weight_sum[i] + max_weight[i];
    // A visited centre counts twice, once in the sums and once here. With no visit, a zero floor
    // and all weights underflowed to 0, the total is 0 and the pixel passes through unchanged.
    const float v = total > 1e-30f ? (accum[i] + max_weight[i] * c) / total : c;
    out[i] = static_cast<uint8_t>(std::clamp(v, 0.0f, 1.0f) * 255.0f + 0.5f);
  }
  return out;
}

}  // namespace lumivex::bench
