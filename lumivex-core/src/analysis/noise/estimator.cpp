/*
 * Blends noise readings into a stored history and, separately, maps a correlation to a multiplier
 * by interpolating a small table. The span an update returns views the stored history, so it holds
 * only until a replacing update or a reset.
 */
#include "analysis/noise/estimator.hpp"

#include <array>

namespace lumivex::core::analysis::noise {
namespace {

// max(v, floor), with a NaN giving the floor.
float floored(float v) { return v > NoiseEstimator::kFloor ? v : NoiseEstimator::kFloor; }

struct Point {
  float x, y;
};
// x must rise from point to point, and the last x must equal the 0.65 clamp in correlation_factor.
constexpr std::array<Point, 4> kCorrelationTable{{{.x = 0.0f, .y = 1.0f},
                                                  {.x = 0.3f, .y = 1.05f},
                                                  {.x = 0.5f, .y = 1.25f},
                                                  {.x = 0.65f, .y = 1.45f}}};

}  // namespace

std::span<const float> NoiseEstimator::update(std::span<const float> values, bool replace) {
  if (replace || !history_) {
    std::vector<float> fresh(values.size());
    for (size_t i = 0; i < values.size(); ++i) fresh[i] = floored(values[i]);
    history_ = std::move(fresh);
    return *history_;
  }
  std::vector<float>& h = *history_;
  const size_t n = values.size() < h.size() ? values.size() : h.size();
  for (size_t i = 0; i < n; ++i) {
    const float old_part = h[i] * 0.8f;
    const float new_part = values[i] * 0.2f;
    h[i] = floored(old_part + new_part);
  }
  return h;
}

float correlation_factor(float rho) {
  // Both clamps compare false for a NaN, so it stays in c, fails each c <= p1.x and falls out of
  // the loop.
  float c = 0.0f > rho ? 0.0f : rho;
  if (0.65f < c) c = 0.65f;
  for (size_t i = 1; i < kCorrelationTable.size(); ++i) {
    const Point p0 = kCorrelationTable[i - 1];
    const Point p1 = kCorrelationTable[i];
    if (!(c <= p1.x)) continue;
    if (p1.x == p0.x) return p1.y;
    // For rho 0.4, t is 0.5 between 1.05 and 1.25, giving 1.15.
    const float t = (c - p0.x) / (p1.x - p0.x);
    return (p1.y - p0.y) * t + p0.y;
  }
  return kCorrelationTable.back().y;
}

}  // namespace lumivex::core::analysis::noise
