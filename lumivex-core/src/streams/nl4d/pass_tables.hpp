// The per-pass values of a collaborative pass, from the services' noise
// model: the noise of each lane, the noise curve and whether the pass follows
// it, the strength map, the group-weight scale and the pooled threshold's
// ratio. Built on the host before every pass; the pass uploads them.
//
// Owns: PassTables and pass_tables. Depends on: the services' parameters
// and noise model, the collaborative weight scale, the NL4D geometry, flags
// and strength map. Thread safety: values and a pure function.
#pragma once

#include <array>
#include <optional>
#include <vector>

#include "analysis/noise/model.hpp"
#include "kernels/collab/noise_curve.hpp"
#include "lumivex/error.hpp"
#include "model/service_params.hpp"
#include "streams/nl4d/flags.hpp"
#include "streams/nl4d/geometry.hpp"
#include "streams/nl4d/strength_map.hpp"

namespace lumivex::core::streams::nl4d {

struct PassTables {
  // One per stored lane: the real channels' noise, 0 for a spare lane.
  std::vector<float> sigma;
  // The measured curve when the pass follows it, else sixteen zeros.
  std::array<float, kernels::collab::kNoiseCurveBins> noise_curve{};
  bool curve_valid = false;
  // None: the pass binds the stream's uniform map (map_mode 0).
  std::optional<StrengthMap> map;
  float weight_scale = 0.0f;
  float pool_ratio = 0.0f;
};

// The noise of each channel is the first that exists of: the hq sigma
// override, the smoothed temporal sigma, the smoothed noise-floor sigma, 0.
// Fails (a broken invariant of the services) when an estimate holds fewer
// levels than the stream has channels, or the cell classes do not cover the
// strength map.
Result<PassTables> pass_tables(const model::ServiceParams& services,
                               const analysis::noise::NoiseModel& model, const Nl4dGeometry& g,
                               const NoiseMapFlags& flags, const LumaBoost& luma,
                               const std::array<float, 8>& dct_levels);

}  // namespace lumivex::core::streams::nl4d
