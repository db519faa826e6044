/*
 * Turns the current noise model into the host-side values of one pass. The noise levels are
 * settled first because the weight scale is computed from them, and the decision on the curve
 * comes before the strength map because the map depends on it. Nothing is kept between calls, and
 * a broken invariant returns an error instead of a partly filled table.
 */
#include "streams/nl4d/pass_tables.hpp"

#include "kernels/collab/aggregate.hpp"
#include "lumivex/core/setup/invariant.hpp"

namespace lumivex::core::streams::nl4d {
namespace {

constexpr float kPoolRatioChroma = 0.74829936f;
constexpr float kPoolRatio = 0.58201063f;

// The first `channels` levels of an estimate, or the broken invariant.
Result<void> copy_levels(const std::vector<float>& levels, uint32_t channels,
                         std::vector<float>& into) {
  // Surplus levels are ignored and only a shortage fails. `into` must already hold at least
  // `channels` entries, since the copy does not resize it.
  if (levels.size() < channels) {
    return std::unexpected(
        broken_invariant("a noise estimate holds one level per channel of its stream"));
  }
  std::copy(levels.begin(), levels.begin() + channels, into.begin());
  return {};
}

}  // namespace

Result<PassTables> pass_tables(const model::ServiceParams& services,
                               const analysis::noise::NoiseModel& model, const Nl4dGeometry& g,
                               const NoiseMapFlags& flags, const LumaBoost& luma,
                               const std::array<float, 8>& dct_levels) {
  PassTables t;
  t.sigma.assign(g.stored_ch, 0.0f);
  const auto& temporal = model.temporal_estimator.history();
  const auto& floor = model.plain_floor_estimator.history();
  // Only the first g.channels lanes are written. An override of 2.0 for 3 channels stored in 4
  // lanes gives {2, 2, 2, 0}. With temporal_alone set, the temporal history is passed over for the
  // floor, and without a floor the levels stay 0.
  if (services.noise && services.noise->sigma_override) {
    std::fill(t.sigma.begin(), t.sigma.begin() + g.channels, *services.noise->sigma_override);
  } else if (temporal && !model.temporal_alone) {
    // A reading of the frame's own repeats bounds the floor below and is no
    // level of its own.
    if (auto ok = copy_levels(*temporal, g.channels, t.sigma); !ok) {
      return std::unexpected(ok.error());
    }
  } else if (floor) {
    if (auto ok = copy_levels(*floor, g.channels, t.sigma); !ok) return std::unexpected(ok.error());
  }
  // Uses the first channel's level alone, so it has to follow the fill above.
  t.weight_scale = kernels::collab::weight_scale(dct_levels, t.sigma[0]);

  t.curve_valid = model.last_noise_curve.has_value() && flags.use_noise_curve;
  if (t.curve_valid) t.noise_curve = model.last_noise_curve->bins;

  const auto& classes = model.last_quarter_classes;
  // Missing classes are accepted and reach the map builder as null. Only classes of another size
  // are refused.
  if (classes && (classes->cols != g.map_cols || classes->rows != g.map_rows)) {
    return std::unexpected(broken_invariant("quarter classes must cover the strength map"));
  }
  t.map =
      strength_map_upload(classes ? &*classes : nullptr, t.curve_valid, luma, flags.chroma_boost);
  // Exactly two channels select the chroma ratio; one or three take the other.
  t.pool_ratio = g.channels == 2 ? kPoolRatioChroma : kPoolRatio;
  return t;
}

}  // namespace lumivex::core::streams::nl4d
