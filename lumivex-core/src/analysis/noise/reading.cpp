#include "analysis/noise/reading.hpp"

#include <algorithm>
#include <cmath>

#include "analysis/noise/constants.hpp"
#include "analysis/noise/layout.hpp"
#include "analysis/noise/spatial.hpp"
#include "lumivex/core/setup/invariant.hpp"

namespace lumivex::core::analysis::noise {
namespace {

Result<void> stage(Result<void> result, const char* name) {
  if (result) return result;
  return std::unexpected(result.error().context(name));
}

// The estimator's levels as an array of the stream's channel count.
Result<std::array<float, 3>> levels_of(std::span<const float> history, uint32_t channels) {
  if (history.size() != channels) {
    return std::unexpected(
        broken_invariant("a noise estimator holds one level per channel of its stream"));
  }
  std::array<float, 3> out{0.0f, 0.0f, 0.0f};
  std::copy(history.begin(), history.end(), out.begin());
  return out;
}

}  // namespace

Result<NoiseReading> NoiseReading::create(gpu::GpuClient& client,
                                          const model::ServiceParams& params,
                                          const model::FrameShape& shape, uint64_t alignment,
                                          const NoiseReadingOptions& options) {
  NoiseReading out;
  out.params_ = params;
  out.shape_ = shape;
  out.alignment_ = alignment;
  out.options_ = options;
  out.form_ = options.form;
  if (params.noise && params.noise->sigma_override) out.sigma0_ = *params.noise->sigma_override;
  if (!params.auto_noise()) return out;
  out.early_.resize(shape.slots);
  out.alone_.resize(shape.slots, false);

  const auto alloc = [&](uint64_t bytes, gpu::GpuBuffer& into, const char* what) -> Result<void> {
    auto buffer = client.alloc_bytes(bytes);
    if (!buffer) return std::unexpected(buffer.error().error().context(what));
    into = std::move(*buffer);
    return {};
  };
  const SpatialGrid blocks{.width = shape.width, .height = shape.height};
  Result<void> ok =
      alloc(shape.slots * blocks.region_stride(alignment), out.partials_, "noise_partials");
  if (ok) ok = alloc(uint64_t{shape.slots} * 16, out.results_, "noise_results");
  // A window of one frame keeps matched statistics of its own repeats.
  if (ok && (params.temporal_radius > 0 || params.noise_from_matches)) {
    const MatchedGrid records{
        .blocks = {.width = shape.width, .height = shape.height, .stored_ch = shape.lanes}};
    ok = alloc(shape.slots * records.region_stride(alignment), out.matched_stats_, "matched_stats");
  }
  if (ok && params.noise_from_matches && params.stream_kind == settings::StreamKind::Chroma &&
      params.temporal_radius > 0) {
    const MatchedGrid records{
        .blocks = {.width = shape.width, .height = shape.height, .stored_ch = shape.lanes}};
    ok = alloc(shape.slots * records.region_stride(alignment), out.skip_stats_, "skip_stats");
  }
  if (ok && options.luma_fields) ok = out.allocate_quadrant_fields(client);
  if (!ok) return std::unexpected(ok.error());
  return out;
}

// The in-place statistics with their quadrant groups, for streams measuring
// the temporal noise.
Result<void> NoiseReading::allocate_quadrant_fields(gpu::GpuClient& client) {
  if (!matched_stats_.valid() || temporal_stats_.valid()) return {};
  const TemporalGrid records{
      .width = shape_.width, .height = shape_.height, .stored_ch = shape_.lanes};
  auto buffer = client.alloc_bytes(shape_.slots * records.region_stride(alignment_));
  if (!buffer) return std::unexpected(buffer.error().error().context("temporal_stats"));
  temporal_stats_ = std::move(*buffer);
  return {};
}

Result<void> NoiseReading::set_luma_fields(gpu::GpuClient& client, bool on) {
  options_.luma_fields = on;
  return on ? allocate_quadrant_fields(client) : Result<void>{};
}

Result<std::vector<gpu::KernelSpec>> NoiseReading::kernel_specs() const {
  if (!measures()) return std::vector<gpu::KernelSpec>{};
  return stage_kernel_specs(shape_.width, shape_.height, shape_.channels, shape_.lanes,
                            matched_stats_.valid(), options_.luma_fields, form_,
                            matched_row_step());
}

TemporalStatsTarget NoiseReading::target_of(const gpu::GpuBuffer& stats, bool matched,
                                            uint32_t row_step) const {
  return TemporalStatsTarget{.stats = stats,
                             .width = shape_.width,
                             .height = shape_.height,
                             .stored_ch = shape_.lanes,
                             .ring_len = shape_.slots,
                             .alignment = alignment_,
                             .matched = matched,
                             .row_step = row_step};
}

TemporalStatsTarget NoiseReading::target(bool matched) const {
  return matched ? target_of(matched_stats_, true, matched_row_step())
                 : target_of(temporal_stats_, false, 1);
}

TemporalStatsTarget NoiseReading::skip_target() const { return target_of(skip_stats_, true, 1); }

Result<void> NoiseReading::compare_skip(gpu::GpuClient& client, const gpu::GpuBuffer& ring,
                                        uint32_t slot, uint32_t older, model::LaunchTrace* trace) {
  if (!reads_skips()) return {};
  return stage(run_matched_noise_stats(client, skip_target(), ring, slot, older, form_, trace),
               "skip noise stats dispatch failed");
}

Result<void> NoiseReading::take_skip(gpu::GpuClient& client, uint32_t slot,
                                     TemporalNoiseReading& reading, bool& alone) const {
  auto records = read_temporal_stats_slot(client, skip_target(), slot);
  if (!records) return std::unexpected(records.error().context("skip noise stats readback failed"));
  auto skip = temporal_noise_reading(
      *records, shape_.channels, shape_.lanes, shape_.width, shape_.height, std::nullopt, 1,
      ClippedSamples{.max_share = kMaxClippedShareOfColour, .give_back = true}, false);
  if (!skip) return std::unexpected(skip.error());
  if (!skip->valid()) return {};
  if (!reading.valid() || alone) {
    reading.stats = skip->stats;
    alone = false;
    return {};
  }
  for (uint32_t k = 0; k < shape_.channels; ++k) {
    if (skip->stats->sigma_median[k] < (1.0f - kSkipMargin) * reading.stats->sigma_median[k]) {
      reading.stats->sigma_median[k] = skip->stats->sigma_median[k];
      reading.stats->sigma_p25[k] = skip->stats->sigma_p25[k];
      reading.stats->sigma_floor[k] = skip->stats->sigma_floor[k];
    }
  }
  return {};
}

Result<void> NoiseReading::measure_slot(gpu::GpuClient& client, const gpu::GpuBuffer& ring,
                                        uint32_t slot, model::LaunchTrace* trace) {
  if (!partials_.valid() || !results_.valid()) return {};
  forget_early(slot);
  const NoiseEstimateArgs args{
      .input = ring,
      .partials = noise_partials_view(partials_, shape_.width, shape_.height, slot, alignment_),
      .results = results_,
      .width = shape_.width,
      .height = shape_.height,
      .channels = shape_.channels,
      .n = shape_.lanes,
      .ring_len = shape_.slots,
      .frame = slot,
      .slot = slot,
      .form = form_};
  return stage(run_noise_estimate(client, args, trace), "noise estimate dispatch failed");
}

// The levels and the noise curve come from the matched statistics; the
// quadrant fields of the cell classes from the in-place ones, taken at each
// block's match.
Result<void> NoiseReading::compare_slots(gpu::GpuClient& client, const gpu::GpuBuffer& ring,
                                         uint32_t slot, uint32_t previous,
                                         model::LaunchTrace* trace) {
  forget_early(slot);
  if (slot < alone_.size()) alone_[slot] = slot == previous;
  if (matched_stats_.valid()) {
    if (auto ok =
            stage(run_matched_noise_stats(client, target(true), ring, slot, previous, form_, trace),
                  "temporal noise stats dispatch failed");
        !ok) {
      return ok;
    }
  }
  // The quadrant fields compare a frame with the one before it in place.
  if (!quadrant_fields() || slot == previous) return {};
  return stage(run_temporal_noise_stats(client, target(false), target(true), ring, slot, previous,
                                        options_.luma_fields, form_, trace),
               "temporal noise stats dispatch failed");
}

Result<void> NoiseReading::clear_temporal(gpu::GpuClient& client, uint32_t slot,
                                          model::LaunchTrace* trace) {
  forget_early(slot);
  if (slot < alone_.size()) alone_[slot] = false;
  for (const bool matched : {true, false}) {
    if (!(matched ? matched_stats_ : temporal_stats_).valid()) continue;
    if (auto ok = stage(zero_temporal_stats_slot(client, target(matched), slot, trace),
                        "temporal noise stats clearing failed");
        !ok) {
      return ok;
    }
  }
  return {};
}

Result<void> NoiseReading::read_early(gpu::GpuClient& client, uint32_t slot) {
  if (!reads_early()) return {};
  if (slot >= early_.size()) return std::unexpected(broken_invariant("a ring slot is read early"));
  EarlyReads reads{.results = std::nullopt, .partials = std::nullopt, .matched = std::nullopt};
  if (!spatial_on_demand()) {
    reads.results = read_floats_later(client, results_.whole());
    reads.partials = read_floats_later(
        client, noise_partials_view(partials_, shape_.width, shape_.height, slot, alignment_));
  }
  if (matched_stats_.valid()) {
    reads.matched = read_floats_later(client, temporal_stats_view(target(true), slot));
  }
  early_[slot] = std::move(reads);
  return {};
}

void NoiseReading::forget_early(uint32_t slot) {
  if (slot < early_.size()) early_[slot].reset();
}

Result<void> NoiseReading::update(gpu::GpuClient& client, const model::RingWindow& window,
                                  int32_t offset, const gpu::GpuBuffer& ring,
                                  model::LaunchTrace* trace, std::optional<uint32_t> skip) {
  if (!results_.valid()) {
    return std::unexpected(broken_invariant("noise_results allocated when auto noise is active"));
  }
  const uint32_t slot = window.position_slot(offset);
  std::optional<EarlyReads> early;
  if (slot < early_.size() && early_[slot]) {
    early = std::move(early_[slot]);
    early_[slot].reset();
  }
  auto results =
      early && early->results ? wait_floats(*early->results) : read_noise_results(client, results_);
  if (!results) {
    return std::unexpected(results.error().context("noise-estimate results readback failed"));
  }
  Result<TemporalNoiseReading> reading = TemporalNoiseReading{};
  if (!early || (matched_stats_.valid() && !early->matched)) {
    reading = read_temporal(client, slot);
  } else if (early->matched) {
    auto matched = wait_floats(*early->matched);
    if (!matched) {
      return std::unexpected(matched.error().context("temporal noise stats readback failed"));
    }
    reading = reading_of(*matched, {}, true);
  }
  if (!reading) return std::unexpected(reading.error());
  // Whether the reading is of the frame's own repeats: a bound on its levels,
  // not a second picture of the same scene.
  bool alone = slot < alone_.size() && alone_[slot];
  // A frame with no neighbour reading of its own (the clip's first frame, a
  // cut, a held picture) takes the reading of a frame after it in the window,
  // which compares that frame with this one: the noise of two frames of this
  // scene. Its own repeats come last: on texture that does not repeat
  // within the search (letters, strokes) they read the texture.
  // Such a reading stands in for the levels, and for the curve and the cells
  // where it has them; where it has none (its quadrants too few), they stay
  // as a frame without a reading leaves them.
  bool borrowed = false;
  const int32_t last = later_readings_to(offset);
  for (int32_t j = offset + 1; j <= last && (!reading->valid() || alone); ++j) {
    const uint32_t later_slot = window.position_slot(j);
    auto later = read_temporal(client, later_slot);
    if (!later) return std::unexpected(later.error());
    if (later->valid() && !(later_slot < alone_.size() && alone_[later_slot])) {
      reading = std::move(later);
      alone = false;
      borrowed = true;
    }
  }
  if (skip && reads_skips()) {
    if (auto ok = take_skip(client, *skip, *reading, alone); !ok) return ok;
  }
  // A frame whose neighbours left no reading (the picture moved past the
  // search, or its texture matched nothing there: 4:2:0 chroma half a sample
  // away) is read against its own repeats, as a frame with none before it
  // is: without a reading its levels are the frame's, which count texture as
  // noise.
  if (!reading->valid() && measures_own_repeats() && !alone) {
    if (auto ok = compare_slots(client, ring, slot, slot, trace); !ok) return ok;
    reading = read_temporal(client, slot);
    if (!reading) return std::unexpected(reading.error());
    alone = true;
  }
  Result<std::array<float, 3>> block_levels = std::array<float, 3>{};
  if (early && early->partials) {
    auto partials = wait_floats(*early->partials);
    if (!partials) {
      return std::unexpected(partials.error().context("noise partials readback failed"));
    }
    block_levels = block_levels_of(*partials);
  } else {
    block_levels = read_block_levels(client, slot);
  }
  if (!block_levels) return std::unexpected(block_levels.error());

  const bool windowed = params_.noise && params_.noise->windowed_noise_estimation;
  // A reading of the frame's own repeats measures no quadrants: the curve
  // and the cells stay as a frame without a reading leaves them.
  if (reading->valid() && !alone && (!borrowed || (reading->curve && reading->classes))) {
    model_.last_quarter_classes = std::move(reading->classes);
    model_.last_noise_curve = std::move(reading->curve);
    model_.last_curve_report = reading->curve_report;
  } else if (windowed) {
    model_.last_quarter_classes.reset();
    model_.last_noise_curve.reset();
    model_.last_curve_report = CurveReport{};
  }
  return fold(*results, slot, reading->stats, *block_levels, alone);
}

Result<bool> NoiseReading::update_temporal(gpu::GpuClient& client, const model::RingWindow& window,
                                           int32_t offset) {
  if (!spatial_on_demand()) {
    return std::unexpected(broken_invariant("a temporal reading is folded alone on demand only"));
  }
  const uint32_t slot = window.position_slot(offset);
  std::optional<QueuedRead> early;
  if (slot < early_.size() && early_[slot] && early_[slot]->matched) {
    early = std::move(early_[slot]->matched);
    early_[slot].reset();
  }
  Result<TemporalNoiseReading> reading = TemporalNoiseReading{};
  if (early) {
    auto matched = wait_floats(*early);
    if (!matched) {
      return std::unexpected(matched.error().context("temporal noise stats readback failed"));
    }
    reading = reading_of(*matched, {}, true);
  } else {
    reading = read_temporal(client, slot);
  }
  if (!reading) return std::unexpected(reading.error());
  if (!reading->valid()) return false;
  // fold()'s arithmetic for the temporal level of a windowed stream.
  const uint32_t c = shape_.channels;
  const float scale = params_.noise ? params_.noise->sigma_scale : 1.0f;
  std::array<float, 3> temporal_level{};
  for (uint32_t k = 0; k < c; ++k) {
    temporal_level[k] = reading->stats->sigma_median[k];
    temporal_level[k] *= scale;
  }
  correlation_ = reading->stats->correlation;
  model_.last_quarter_classes = std::move(reading->classes);
  model_.last_noise_curve = std::move(reading->curve);
  model_.last_curve_report = reading->curve_report;
  model_.temporal_estimator.update(std::span<const float>(temporal_level.data(), c), true);
  return true;
}

Result<TemporalNoiseReading> NoiseReading::read_temporal(gpu::GpuClient& client,
                                                         uint32_t slot) const {
  if (!matched_stats_.valid()) return TemporalNoiseReading{};
  auto matched = read_temporal_stats_slot(client, target(true), slot);
  if (!matched) return std::unexpected(matched.error());
  std::vector<float> in_place;
  if (slot < alone_.size() && alone_[slot]) return reading_of(*matched, {}, false);
  if (quadrant_fields()) {
    auto read = read_temporal_stats_slot(client, target(false), slot);
    if (!read) return std::unexpected(read.error());
    in_place = std::move(*read);
  }
  return reading_of(*matched, in_place, true);
}

Result<TemporalNoiseReading> NoiseReading::reading_of(std::span<const float> matched,
                                                      std::span<const float> in_place,
                                                      bool with_quadrants) const {
  std::optional<QuadrantFields> quadrants;
  if (quadrant_fields() && with_quadrants) {
    quadrants = QuadrantFields{.stats = in_place,
                               .flat_texture_cut = options_.flat_texture_cut,
                               .follows_curve = options_.follows_curve};
  }
  // Chroma counts a shift that stood in for an edge winner as that winner:
  // under an odd pan a camera's 4:2:0 chroma repeats along one-pixel strokes
  // only half a sample off, and a frame of such stand-ins kept a reading of
  // the strokes' residue (NL4D then ended red and cyan strokes 1.2 dB lower in
  // U) where the edge's winners left it none and the frame two before read
  // the noise.
  return temporal_noise_reading(
      matched, shape_.channels, shape_.lanes, shape_.width, shape_.height, quadrants,
      matched_row_step(),
      ClippedSamples{.max_share = params_.noise_from_matches &&
                                          params_.stream_kind == settings::StreamKind::Chroma
                                      ? kMaxClippedShareOfColour
                                      : kMaxClippedShare,
                     .give_back = params_.stream_kind == settings::StreamKind::Chroma},
      params_.stream_kind == settings::StreamKind::Luma);
}

Result<std::array<float, 3>> NoiseReading::block_levels_of(std::span<const float> partials) const {
  return sigma_block_p25_from_partials(partials, shape_.channels, shape_.width, shape_.height);
}

Result<std::array<float, 3>> NoiseReading::read_block_levels(gpu::GpuClient& client,
                                                             uint32_t slot) const {
  if (!partials_.valid()) {
    return std::unexpected(broken_invariant("noise_partials allocated when auto noise is active"));
  }
  auto partials =
      read_noise_partials(client, partials_, shape_.width, shape_.height, slot, alignment_);
  if (!partials) return std::unexpected(partials.error().context("noise partials readback failed"));
  return block_levels_of(*partials);
}

Result<void> NoiseReading::seed(gpu::GpuClient& client, uint32_t slot) {
  auto results = read_noise_results(client, results_);
  if (!results) {
    return std::unexpected(results.error().context("noise-estimate seed readback failed"));
  }
  auto block_levels = read_block_levels(client, slot);
  if (!block_levels) {
    return std::unexpected(block_levels.error().context("noise-partials seed readback failed"));
  }
  return fold(*results, slot, std::nullopt, *block_levels, false);
}

Result<FoldedLevels> NoiseReading::frame_levels(gpu::GpuClient& client, uint32_t slot) const {
  if (!results_.valid()) {
    return std::unexpected(broken_invariant("noise_results allocated when auto noise is active"));
  }
  auto results = read_noise_results(client, results_);
  if (!results) {
    return std::unexpected(results.error().context("noise-estimate results readback failed"));
  }
  auto block_levels = read_block_levels(client, slot);
  if (!block_levels) return std::unexpected(block_levels.error());
  const uint32_t c = shape_.channels;
  if (uint64_t{4} * slot + c > results->size()) {
    return std::unexpected(broken_invariant("noise_results holds the totals of every ring slot"));
  }
  // What fold() makes of these measurements without a temporal reading when
  // it starts afresh, in the same arithmetic.
  const float scale = params_.noise ? params_.noise->sigma_scale : 1.0f;
  std::array<float, 3> level{}, floor{};
  for (uint32_t k = 0; k < c; ++k) {
    level[k] = frame_level((*results)[4 * slot + k], shape_.width, shape_.height) * scale;
    floor[k] = (*block_levels)[k] * scale;
  }
  NoiseEstimator fresh;
  auto levels = levels_of(fresh.update(std::span<const float>(level.data(), c), true), c);
  if (!levels) return std::unexpected(levels.error());
  auto floors = levels_of(fresh.update(std::span<const float>(floor.data(), c), true), c);
  if (!floors) return std::unexpected(floors.error());
  return FoldedLevels{.level = *levels, .floor = *floors};
}

Result<void> NoiseReading::fold(std::span<const float> results, uint32_t slot,
                                const std::optional<TemporalNoiseStats>& temporal,
                                const std::array<float, 3>& block_levels, bool alone) {
  const uint32_t c = shape_.channels;
  if (uint64_t{4} * slot + c > results.size()) {
    return std::unexpected(broken_invariant("noise_results holds the totals of every ring slot"));
  }
  std::array<float, 3> level{}, floor = block_levels, plain = block_levels, temporal_level{};
  for (uint32_t k = 0; k < c; ++k) {
    level[k] = frame_level(results[4 * slot + k], shape_.width, shape_.height);
  }
  const bool windowed = params_.noise && params_.noise->windowed_noise_estimation;
  bool restart = false;
  if (temporal) {
    const float j = correlation_factor(std::clamp(temporal->correlation, 0.0f, 0.65f));
    // Luma's floor is the blocks' lower quartile less the spread of one
    // block's estimate: left at the quartile, it sits 4% below the noise
    // wherever every block measures noise alone, and stripes and cells
    // ended 1 to 2.5 dB short of the same call given the true level. In
    // chroma the quartile stays: a photograph's chroma reads above the noise
    // (texture under half-sample motion), and the lower floor offsets it
    // (the floor less the spread lost up to 0.24 dB of photographs' chroma).
    const auto quartile = [&](uint32_t k) {
      return chroma_channel(params_.stream_kind, k) ? temporal->sigma_p25[k]
                                                    : temporal->sigma_floor[k];
    };
    // A frame measured against its own repeats alone reads what imperfect
    // repeats of its texture leave besides the noise (a clean picture's
    // cells read 12 levels of luma), so that reading bounds its levels and
    // never raises them; a neighbour's match is the same picture again, and
    // what it leaves is the noise of two frames.
    for (uint32_t k = 0; k < c; ++k) {
      if (!alone) {
        level[k] = std::fmax(level[k], temporal->sigma_median[k] * j);
        floor[k] = std::fmax(floor[k], j * quartile(k));
        plain[k] = std::fmax(plain[k], temporal->sigma_p25[k]);
      }
      temporal_level[k] = temporal->sigma_median[k];
      if (params_.noise_from_matches) {
        const float reach = level_reach(params_.stream_kind, k);
        level[k] = within_reach(level[k], temporal->sigma_median[k] * j, reach);
        floor[k] = within_reach(floor[k], j * quartile(k), reach);
        plain[k] = within_reach(plain[k], temporal->sigma_p25[k], reach);
      }
    }
    if (alone) {
      // What imperfect repeats of texture leave is correlated along the
      // texture, not the noise: the search window's offsets keep the
      // correlation a frame without a reading leaves them.
      if (windowed) correlation_.reset();
    } else if (correlation_ && !windowed) {
      correlation_ = *correlation_ * 0.8f + temporal->correlation * 0.2f;
    } else {
      correlation_ = temporal->correlation;
    }
    restart = windowed;
  } else if (windowed) {
    correlation_.reset();
    restart = true;
  }
  const float scale = params_.noise ? params_.noise->sigma_scale : 1.0f;
  for (uint32_t k = 0; k < c; ++k) {
    level[k] *= scale;
    floor[k] *= scale;
    plain[k] *= scale;
    temporal_level[k] *= scale;
  }
  const auto first = [c](const std::array<float, 3>& v) {
    return std::span<const float>(v.data(), c);
  };
  const auto levels = levels_of(model_.level_estimator.update(first(level), restart), c);
  if (!levels) return std::unexpected(levels.error());
  const auto floors = levels_of(model_.floor_estimator.update(first(floor), restart), c);
  if (!floors) return std::unexpected(floors.error());
  model_.plain_floor_estimator.update(first(plain), restart);
  if (temporal) {
    model_.temporal_estimator.update(first(temporal_level), restart);
  } else if (restart) {
    model_.temporal_estimator.reset();
  }
  model_.temporal_alone = temporal.has_value() && alone;
  levels_ = FoldedLevels{.level = *levels, .floor = *floors};
  sigma0_ = (*levels)[0];
  return {};
}

bool chroma_channel(settings::StreamKind kind, uint32_t channel) {
  return kind == settings::StreamKind::Chroma ||
         (kind == settings::StreamKind::Fused && channel > 0);
}

float level_reach(settings::StreamKind kind, uint32_t channel) {
  return chroma_channel(kind, channel) ? kChromaLevelReach : kLumaLevelReach;
}

float within_reach(float spatial, float reading, float reach) {
  return std::fmin(spatial, reach * reading);
}

float match_noise_level(float sigma0, std::optional<float> temporal) {
  // sigma0 is the larger of the frame level and the temporal reading, and
  // the frame level counts texture as noise: on fine saturated chroma (red
  // and blue cells) it reads 15 levels on a clip without any. As the floor
  // of a motion search's confidence it excuses a block's mismatch up to its
  // texture, so a neighbour half a pixel off is trusted and warped onto the
  // centre as if it matched. The temporal reading is what a match
  // leaves; the frame level may still raise the floor up to kMatchNoiseReach
  // times it, so matches that photographs' sub-pixel motion leaves imperfect
  // keep the trust they had.
  if (!temporal) return sigma0;
  return std::fmin(sigma0, kMatchNoiseReach * *temporal);
}

std::optional<std::array<float, 3>> NoiseReading::match_levels() const {
  const auto& temporal = model_.temporal_estimator.history();
  const auto& plain = model_.plain_floor_estimator.history();
  const std::optional<std::vector<float>>& from = temporal && !temporal->empty() ? temporal : plain;
  // Either holds levels only once a fold has run (a reading whose spatial
  // measurement goes on demand may have folded its temporal reading alone).
  if (!from || from->empty()) return std::nullopt;
  std::array<float, 3> out{};
  for (size_t k = 0; k < out.size() && k < from->size(); ++k) out[k] = (*from)[k];
  return out;
}

float NoiseReading::match_sigma() const {
  const auto& temporal = model_.temporal_estimator.history();
  if (!temporal || temporal->empty()) return match_noise_level(sigma0_, std::nullopt);
  return match_noise_level(sigma0_, temporal->front());
}

void NoiseReading::reset() {
  correlation_.reset();
  model_.reset();
  for (std::optional<EarlyReads>& reads : early_) reads.reset();
}

}  // namespace lumivex::core::analysis::noise
