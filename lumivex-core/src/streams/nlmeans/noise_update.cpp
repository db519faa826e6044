// The noise model of an NL-means stream: reading a window position's
// measurements back and folding them into the smoothed levels that set the
// filtering strength, the noise offsets and sigma0.
#include <fmt/format.h>

#include <cmath>

#include "analysis/noise/spatial.hpp"
#include "lumivex/core/setup/invariant.hpp"
#include "streams/nlmeans/denoiser.hpp"

namespace lumivex::core::nlmeans {
namespace {

// The estimator's levels as an array of the stream's channel count.
Result<std::array<float, 3>> levels_of(std::span<const float> history, uint32_t channels) {
  // The array has room for three levels, so a stream may have at most three channels; with fewer,
  // the remaining entries stay 0.
  if (history.size() != channels) {
    return std::unexpected(
        broken_invariant("a noise estimator holds one level per channel of its stream"));
  }
  std::array<float, 3> out{0.0f, 0.0f, 0.0f};
  std::copy(history.begin(), history.end(), out.begin());
  return out;
}

}  // namespace

// The offset is a window position, turned into a ring slot before any per-slot read. Totals,
// temporal reading and block levels are all gathered before the fold, so a failed readback returns
// with the smoothed levels unchanged.
Result<void> NlmDenoiser::update_noise_estimate(int32_t offset) {
  if (!noise_results_.valid()) {
    return std::unexpected(broken_invariant("noise_results allocated when auto noise is active"));
  }
  auto results = noise::read_noise_results(client_, noise_results_);
  if (!results) {
    return std::unexpected(results.error().context("noise-estimate results readback failed"));
  }
  const uint32_t slot = window_.position_slot(offset);
  auto reading = read_temporal_noise(slot);
  if (!reading) return std::unexpected(reading.error());
  // The NL4D stream (the only one that pads the clip start itself) takes the
  // first valid reading from the centre on when the centre's has none.
  if (skip_prefill_ && !reading->valid()) {
    // Only the temporal reading moves on to a later frame; totals and block levels still come from
    // the slot of offset. With radius 3 and offset 3 this tries positions 4, 5 and 6, and if none
    // is valid the reading stays invalid.
    for (int32_t j = offset + 1; j <= static_cast<int32_t>(2 * params_.temporal_radius); ++j) {
      auto later = read_temporal_noise(window_.position_slot(j));
      if (!later) return std::unexpected(later.error());
      if (later->valid()) {
        reading = std::move(later);
        break;
      }
    }
  }
  auto block_levels = read_noise_partials_low(slot);
  if (!block_levels) return std::unexpected(block_levels.error());

  const bool windowed = params_.hq && params_.hq->windowed_noise_estimation;
  // Without a valid reading, a windowed stream drops the stored classes and curve, while other
  // streams keep those of the last valid one.
  if (reading->valid()) {
    noise_.last_quarter_classes = std::move(reading->classes);
    noise_.last_noise_curve = std::move(reading->curve);
  } else if (windowed) {
    noise_.last_quarter_classes.reset();
    noise_.last_noise_curve.reset();
  }
  return fold_noise_estimate(*results, slot, reading->stats, *block_levels);
}

Result<noise::TemporalNoiseReading> NlmDenoiser::read_temporal_noise(uint32_t slot) {
  // Absent matched statistics give an empty reading, not an error, so the fold can still run on
  // the spatial measurements.
  if (!matched_stats_.valid()) return noise::TemporalNoiseReading{};
  auto matched = noise::read_temporal_stats_slot(client_, temporal_stats_target(true), slot);
  if (!matched) return std::unexpected(matched.error());
  std::vector<float> in_place;
  std::optional<noise::QuadrantFields> quadrants;
  if (quadrant_fields()) {
    auto read = noise::read_temporal_stats_slot(client_, temporal_stats_target(false), slot);
    if (!read) return std::unexpected(read.error());
    in_place = std::move(*read);
    quadrants = noise::QuadrantFields{in_place, flat_texture_cut_};
  }
  return noise::temporal_noise_reading(*matched, shape_.channels, shape_.lanes, shape_.width,
                                       shape_.height, quadrants);
}

Result<std::array<float, 3>> NlmDenoiser::read_noise_partials_low(uint32_t slot) {
  // Unlike the matched statistics, the partials are required: the fold starts both of its floors
  // from the block levels derived here.
  if (!noise_partials_.valid()) {
    return std::unexpected(broken_invariant("noise_partials allocated when auto noise is active"));
  }
  auto partials = noise::read_noise_partials(client_, noise_partials_, shape_.width, shape_.height,
                                             slot, alignment_);
  if (!partials) return std::unexpected(partials.error().context("noise partials readback failed"));
  return noise::sigma_block_p25_from_partials(*partials, shape_.channels, shape_.width,
                                              shape_.height);
}

// Folds a slot without a temporal part, so the levels rest on totals and block levels alone; the
// stored classes and curve are left as they are.
Result<void> NlmDenoiser::seed_noise_estimate(uint32_t slot) {
  auto results = noise::read_noise_results(client_, noise_results_);
  if (!results) {
    return std::unexpected(results.error().context("noise-estimate seed readback failed"));
  }
  auto block_levels = read_noise_partials_low(slot);
  if (!block_levels) {
    return std::unexpected(block_levels.error().context("noise-partials seed readback failed"));
  }
  return fold_noise_estimate(*results, slot, std::nullopt, *block_levels);
}

Result<void> NlmDenoiser::fold_noise_estimate(
    std::span<const float> results, uint32_t slot,
    const std::optional<noise::TemporalNoiseStats>& temporal,
    const std::array<float, 3>& block_levels) {
  const uint32_t c = shape_.channels;
  // Each slot takes four floats, of which the first c are read. Slot 5 with three channels reads
  // entries 20 to 22, so the size must be at least 23; the 64-bit product keeps the test from
  // wrapping.
  if (uint64_t{4} * slot + c > results.size()) {
    return std::unexpected(broken_invariant("noise_results holds the totals of every ring slot"));
  }
  std::array<float, 3> level{}, floor = block_levels, plain = block_levels, temporal_level{};
  for (uint32_t k = 0; k < c; ++k) {
    level[k] = noise::frame_level(results[4 * slot + k], shape_.width, shape_.height);
  }
  const bool windowed = params_.hq && params_.hq->windowed_noise_estimation;
  bool restart = false;
  if (temporal) {
    // The limit to 0..0.65 applies to the factor j only; the correlation smoothed and stored below
    // is the unlimited one.
    const float j = noise::correlation_factor(std::clamp(temporal->correlation, 0.0f, 0.65f));
    for (uint32_t k = 0; k < c; ++k) {
      // The larger measurement wins, and fmax ignores a NaN on one side. Level and floor take the
      // temporal sigma multiplied by j, plain and temporal_level take it without.
      level[k] = std::fmax(level[k], temporal->sigma_median[k] * j);
      floor[k] = std::fmax(floor[k], j * temporal->sigma_p25[k]);
      plain[k] = std::fmax(plain[k], temporal->sigma_p25[k]);
      temporal_level[k] = temporal->sigma_median[k];
    }
    if (noise_correlation_ && !windowed) {
      // An earlier 0.5 and a new 0.3 give 0.5 x 0.8 + 0.3 x 0.2 = 0.46. A first reading has
      // nothing to blend with and is stored outright, as is each reading of a windowed stream.
      noise_correlation_ = *noise_correlation_ * 0.8f + temporal->correlation * 0.2f;
    } else {
      noise_correlation_ = temporal->correlation;
    }
    restart = windowed;
  } else if (windowed) {
    // A windowed stream restarts its estimators with or without a temporal reading; here it also
    // forgets the correlation, so no earlier value lingers.
    noise_correlation_.reset();
    restart = true;
  }
  const float scale = params_.hq ? params_.hq->sigma_scale : 1.0f;
  for (uint32_t k = 0; k < c; ++k) {
    level[k] *= scale;
    floor[k] *= scale;
    plain[k] *= scale;
    temporal_level[k] *= scale;
  }
  const auto first = [c](const std::array<float, 3>& v) {
    return std::span<const float>(v.data(), c);
  };
  const auto levels = levels_of(noise_.level_estimator.update(first(level), restart), c);
  if (!levels) return std::unexpected(levels.error());
  const auto floors = levels_of(noise_.floor_estimator.update(first(floor), restart), c);
  if (!floors) return std::unexpected(floors.error());
  const std::array<float, 3>& s = *levels;
  const std::array<float, 3>& f = *floors;
  noise_.plain_floor_estimator.update(first(plain), restart);
  // Without a temporal reading temporal_level is still all zeros, so it is not fed in; the
  // estimator keeps its state, or is reset in a windowed stream.
  if (temporal) {
    noise_.temporal_estimator.update(first(temporal_level), restart);
  } else if (restart) {
    noise_.temporal_estimator.reset();
  }

  const float h = params_.hq && params_.hq->auto_strength
                      ? sigma_eff(first(s), params_.stream_kind) * params_.strength * 255.0f
                      : params_.strength;
  // With auto_strength, h follows the smoothed levels: an effective sigma of 0.02 and strength 1.2
  // give 0.02 x 1.2 x 255 = 6.12. Otherwise strength is h itself, and the measurements reach only
  // the offsets and sigma0_.
  h2_inv_norm_ = weight_normaliser(h, params_.patch_radius);
  base_noise_offset_ = params_.noise_offset_with(first(f));
  // The spatial prefilter zeroes only the offset in use; base_noise_offset_ keeps the value
  // derived from the smoothed floors.
  noise_offset_ =
      params_.prefilter.kind == PrefilterMode::Kind::NlmSpatial ? 0.0f : base_noise_offset_;
  sigma0_ = s[0];
  return {};
}

}  // namespace lumivex::core::nlmeans
