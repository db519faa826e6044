// What a stream remembers of its noise measurements between output frames:
// four smoothed per-channel levels and the curve and cell classes of the
// last valid temporal reading (the NL4D stream reads those).
//
// Owns: NoiseModel. Depends on: noise/estimator.hpp, noise/curve.hpp,
// noise/strength_map.hpp. Thread safety: a value used by its stream's thread.
#pragma once

#include <optional>

#include "analysis/noise/curve.hpp"
#include "analysis/noise/estimator.hpp"
#include "analysis/noise/strength_map.hpp"

namespace lumivex::core::analysis::noise {

struct NoiseModel {
  // Frame level raised to the temporal median x correlation factor: drives
  // the strength and sigma0.
  NoiseEstimator level_estimator;
  // Block 25th percentile raised to the temporal 25th percentile x factor:
  // drives the noise offsets.
  NoiseEstimator floor_estimator;
  // The same without the factor.
  NoiseEstimator plain_floor_estimator;
  // The temporal median alone.
  NoiseEstimator temporal_estimator;
  std::optional<QuarterMap> last_quarter_classes;
  std::optional<NoiseCurve> last_noise_curve;
  // How the last reading's curve came about (benchmarks ask why a map is off).
  CurveReport last_curve_report;
  // The last fold's temporal reading was of the frame's own repeats: what
  // imperfect repeats of texture leave besides the noise, a bound on the
  // levels rather than a level.
  bool temporal_alone = false;

  void reset() {
    level_estimator.reset();
    floor_estimator.reset();
    plain_floor_estimator.reset();
    temporal_estimator.reset();
    last_quarter_classes.reset();
    last_noise_curve.reset();
    last_curve_report = CurveReport{};
    temporal_alone = false;
  }
};

}  // namespace lumivex::core::analysis::noise
