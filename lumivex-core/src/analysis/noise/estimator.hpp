// Smoothing of noise levels from one measurement to the next, and the factor
// by which correlated temporal noise is raised before it is compared with
// the spatial level.
//
// Owns: NoiseEstimator, correlation_factor. Depends on: the standard library
// only. Thread safety: NoiseEstimator is a value used by one stream's thread;
// correlation_factor is pure.
#pragma once

#include <optional>
#include <span>
#include <vector>

namespace lumivex::core::analysis::noise {

// Per-channel smoothed levels: the first reading (or every reading with
// `replace`) is stored floored at 0.1/255; later readings move each level a
// fifth of the way, max(0.8 old + 0.2 new, floor). A NaN gives the floor.
class NoiseEstimator {
 public:
  // 0.1 / 255 as an f32.
  static constexpr float kFloor = 0.00039215686f;

  // Folds `values` in and returns the whole history (also entries past
  // `values`, which keep their levels; values past the history are ignored).
  std::span<const float> update(std::span<const float> values, bool replace);
  void reset() { history_.reset(); }
  const std::optional<std::vector<float>>& history() const { return history_; }

 private:
  std::optional<std::vector<float>> history_;
};

// Piecewise linear through (0, 1.0), (0.3, 1.05), (0.5, 1.25), (0.65, 1.45),
// the input clamped into [0, 0.65]; a NaN gives 1.45.
float correlation_factor(float rho);

}  // namespace lumivex::core::analysis::noise
