// The noise reading of one stream: the device measurements of every frame
// that enters its ring (the block residual sums, the temporal statistics
// against the previous frame), their read-back at a window position and the
// smoothed levels, floors, correlation and sigma0 folded from them, with the
// curve and cell classes of the last valid temporal reading. Both filters'
// streams own one; what a stream derives from the levels (its filtering
// strength, its noise offsets) is the stream's own.
//
// Owns: NoiseReading, the device buffers of its measurements, for its life,
// and the read-backs of a slot's records it queued early, until they are
// folded or their slot is measured again. Depends on: the GPU runtime, the
// noise device passes and readings, model/ (the stream's parameters, frame
// shape, ring window); never on a stream. Thread safety: used by the
// thread that drives its stream; every launch and read goes to the given
// client in submission order.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "analysis/noise/device.hpp"
#include "analysis/noise/layout.hpp"
#include "analysis/noise/model.hpp"
#include "analysis/noise/temporal.hpp"
#include "lumivex/error.hpp"
#include "lumivex/gpu/client.hpp"
#include "model/frame_shape.hpp"
#include "model/ring_window.hpp"
#include "model/service_params.hpp"

namespace lumivex::core::analysis::noise {

// The per-channel levels of the last fold, after smoothing: the level (which
// sets a stream's strength and sigma0) and the floor (its noise offsets).
struct FoldedLevels {
  std::array<float, 3> level{};
  std::array<float, 3> floor{};
};

// What a stream asks of its reading beyond its parameters.
struct NoiseReadingOptions {
  // The in-place statistics with their quadrant fields, for the noise curve
  // and the cell classes (an NL4D stream's strength map).
  bool luma_fields = false;
  std::optional<float> flat_texture_cut;  // the cell classes' texture cut
  // A window whose centre may lack a temporal reading (the clip start of an
  // NL4D stream, which pads no frames ahead): the first valid reading from
  // the centre on stands in for it.
  bool later_readings = false;
  // The passes follow the noise curve; without, the cell classes are judged
  // against the median noise where the levels fill too few bins for a curve.
  bool follows_curve = true;
  // The form of the noise kernels, as the stream's forms name it.
  kernels::DeviceForm form;
};

// The noise a block's difference at its true match shows, as a motion
// search's confidence floor takes it: `sigma0` (the larger of the frame level
// and the temporal reading) held to at most kMatchNoiseReach times the
// temporal reading of channel 0, or `sigma0` without a reading.
float match_noise_level(float sigma0, std::optional<float> temporal);

// A spatial level (the frame level, the block floor) held to at most
// `reach` times the level a matched reading gives; a stream folds the larger
// of the two first, so the reading stays its least. Immerkaer's residual
// counts texture as noise: fine saturated chroma (red and blue cells of
// 4:2:0 under a pan) reads 34 levels where its repeats leave 10, and a
// strength, noise offset and confidence floor of 34 take cells of the other
// colour for matches.
float within_reach(float spatial, float reading, float reach);

// How far above its matched reading channel `channel` of a stream keeps its
// spatial levels (kLumaLevelReach, kChromaLevelReach).
float level_reach(settings::StreamKind kind, uint32_t channel);

// Whether channel `channel` of a stream of `kind` is a chroma plane.
bool chroma_channel(settings::StreamKind kind, uint32_t channel);

class NoiseReading {
 public:
  // A reading that measures nothing: a stream without automatic noise.
  NoiseReading() = default;

  // The buffers of a stream whose parameters measure noise automatically;
  // otherwise a reading that measures nothing, with the fixed sigma of the
  // parameters, if any, as its sigma0.
  static Result<NoiseReading> create(gpu::GpuClient& client, const model::ServiceParams& params,
                                     const model::FrameShape& shape, uint64_t alignment,
                                     const NoiseReadingOptions& options);

  // Whether the stream measures noise at all.
  bool measures() const { return results_.valid(); }
  // Whether a frame with no distinct frame before it is measured against
  // its own repeats (compare_slots with the same slot twice) rather than
  // cleared (ServiceParams::noise_from_matches).
  bool measures_own_repeats() const { return matched_stats_.valid() && params_.noise_from_matches; }
  // The descriptions of the kernels the measurements launch.
  Result<std::vector<gpu::KernelSpec>> kernel_specs() const;

  // Per frame written into `slot` of `ring`: the spatial measurement; the
  // temporal statistics against `previous`, or their clearing (the first
  // frame since a reset, and a repeated frame). Nothing without measurement.
  Result<void> measure_slot(gpu::GpuClient& client, const gpu::GpuBuffer& ring, uint32_t slot,
                            model::LaunchTrace* trace);
  // `previous` equal to `slot`: against its own repeats alone, a reading
  // that bounds the frame's levels and does not raise them.
  Result<void> compare_slots(gpu::GpuClient& client, const gpu::GpuBuffer& ring, uint32_t slot,
                             uint32_t previous, model::LaunchTrace* trace);
  Result<void> clear_temporal(gpu::GpuClient& client, uint32_t slot, model::LaunchTrace* trace);

  // Whether the stream also reads frames two apart (skip readings): a
  // chroma stream of a window of three frames or more whose levels follow
  // its matches. A camera samples a subsampled plane at the even pixels of
  // the moved scene, so a motion by an odd number of pixels moves it by half
  // a sample, and fine texture then matches nothing in the frame before,
  // while the frame two before lies a whole sample away.
  bool reads_skips() const { return skip_stats_.valid(); }
  // The frame in `slot` against the frame two before it (`older`), into
  // slot's skip records.
  Result<void> compare_skip(gpu::GpuClient& client, const gpu::GpuBuffer& ring, uint32_t slot,
                            uint32_t older, model::LaunchTrace* trace);

  // Queues the read-back of what the frame in `slot` has measured already
  // (its spatial measurement and, in a temporal window, its statistics
  // against the frame before it), for the update that folds them: that
  // update then waits for these reads alone, not for the work queued after
  // them. A stream that measures and reads its next centre before queueing
  // its main pass finds the next reading on the host while the device is
  // still busy with this frame, where a read at the update waited for the
  // whole frame before. The bytes are those a read at the update would see,
  // so the levels are the same. Nothing for a reading that measures nothing
  // or folds more than its centre's records (the quadrant fields, later
  // readings); what is queued for a slot goes when the slot is measured
  // again, forgotten, or the reading reset.
  // A reading whose spatial measurement goes on demand queues the matched
  // statistics alone.
  Result<void> read_early(gpu::GpuClient& client, uint32_t slot);
  void forget_early(uint32_t slot);
  // Whether read_early has queued the reads of `slot`.
  bool read_early_for(uint32_t slot) const { return slot < early_.size() && early_[slot]; }

  // Whether the spatial measurement goes on demand: a stream that reads its
  // noise for its centre's weight alone (ServiceNoise::centre_weight_only),
  // whose every fold starts afresh and whose weight follows the temporal
  // reading where that is valid. Its update folds the temporal reading alone
  // when it is valid (update_temporal); the block sums, their totals and
  // their read-backs, which the weight then never reads, are made only for a
  // centre without one, and such a stream seeds nothing (its first output's
  // fold starts afresh whatever a seed held).
  bool spatial_on_demand() const {
    return measures() && params_.noise && params_.noise->centre_weight_only &&
           params_.noise->windowed_noise_estimation && matched_stats_.valid() &&
           !quadrant_fields() && !options_.later_readings;
  }
  bool seeds() const { return measures() && !spatial_on_demand(); }
  // The block rows the matched statistics measure: for a reading whose
  // spatial measurement goes on demand, which needs the frame's level alone,
  // fewer rows on large frames (sampled_row_step); every row else.
  uint32_t matched_row_step() const {
    return spatial_on_demand()
               ? sampled_row_step(TemporalGrid{
                     .width = shape_.width, .height = shape_.height, .stored_ch = shape_.lanes})
               : 1;
  }

  // Folds the spatial measurement of the first frame of a window, so the
  // window's first output already uses a measured level.
  Result<void> seed(gpu::GpuClient& client, uint32_t slot);
  // Reads the measurements of window position `offset` (r: the centre) back
  // and folds them; a failed read (or a NaN among the device's statistics)
  // is returned and leaves the levels as they were.
  // A frame whose statistics against the one before it give no reading is
  // measured against its own repeats in `ring` (measures_own_repeats()).
  // `skip`: the slot of a frame of the window whose skip records compare it
  // with the frame two before it, both of this scene; per channel its
  // level stands in for the reading's where the reading has none, or reads
  // more than kSkipMargin above it (the texture the pair a frame apart did
  // not cancel).
  Result<void> update(gpu::GpuClient& client, const model::RingWindow& window, int32_t offset,
                      const gpu::GpuBuffer& ring, model::LaunchTrace* trace,
                      std::optional<uint32_t> skip = std::nullopt);
  // For a reading whose spatial measurement goes on demand: reads the
  // temporal reading of window position `offset` (the one queued early, if
  // any) and, when it is valid, folds it alone, as update folds it for a
  // windowed stream (the temporal level and the correlation; the spatial
  // levels keep their last fold, which nothing of such a stream reads).
  // False when it is not valid: the caller then measures the frame and
  // updates as every stream does. A failed read is returned.
  Result<bool> update_temporal(gpu::GpuClient& client, const model::RingWindow& window,
                               int32_t offset);

  // The temporal reading of one slot; the empty reading without statistics.
  Result<TemporalNoiseReading> read_temporal(gpu::GpuClient& client, uint32_t slot) const;
  // Per channel the 25th percentile of the slot's block noise levels.
  Result<std::array<float, 3>> read_block_levels(gpu::GpuClient& client, uint32_t slot) const;
  // The levels of the frame in `slot` alone, from its spatial and block
  // measurements as a fold that starts afresh gives them, leaving the
  // smoothed levels as they are. No temporal reading enters: a window
  // refilled after random access starts with a frame whose predecessor was
  // never pushed. A stage run for a pushed frame reads these, so what it makes
  // of the frame (the NL-means pilot's guide) is the same whatever frames came
  // before it. Only for a reading that measures.
  Result<FoldedLevels> frame_levels(gpu::GpuClient& client, uint32_t slot) const;
  // Folds the frame totals of `slot` (all of the results buffer), a valid
  // temporal reading's statistics (`alone`: of the frame's own repeats,
  // which bound its levels and never raise them) and the block levels into
  // the smoothed levels.
  Result<void> fold(std::span<const float> results, uint32_t slot,
                    const std::optional<TemporalNoiseStats>& temporal,
                    const std::array<float, 3>& block_levels, bool alone = false);

  // The last window position whose reading stands in for a frame at
  // `offset` without a neighbour reading of its own: every later one for a
  // window whose centre may sit anywhere (later_readings), the next one for a
  // stream whose levels follow its matches (the frame after it compares
  // itself with it), none else.
  int32_t later_readings_to(int32_t offset) const {
    const auto end = static_cast<int32_t>(2 * params_.temporal_radius);
    if (options_.later_readings) return end;
    return params_.noise_from_matches ? std::min(offset + 1, end) : offset;
  }
  // Back to no history; the last folded levels and sigma0 stay.
  void reset();

  // Tests and benchmarks, before the first frame: measure the quadrant
  // fields too (their statistics are allocated here), and the cell classes'
  // texture cut (none, or 1.0 and above, turns its second pass off).
  Result<void> set_luma_fields(gpu::GpuClient& client, bool on);
  void set_flat_texture_cut(std::optional<float> cut) { options_.flat_texture_cut = cut; }

  const NoiseModel& model() const { return model_; }
  std::optional<float> correlation() const { return correlation_; }
  // The level of channel 0: the noise the motion thresholds follow.
  float sigma0() const { return sigma0_; }
  // match_noise_level of sigma0 and the smoothed temporal reading, for a
  // motion search that warps the neighbours it trusts onto the centre.
  float match_sigma() const;
  // Nothing before the first fold.
  const std::optional<FoldedLevels>& levels() const { return levels_; }
  // Per channel the noise a true match differs from the centre by, the
  // reading least raised by texture: the smoothed temporal median where the
  // last fold had a temporal reading, else the smoothed block level (the 25th
  // percentile of the block levels, raised to the temporal 25th percentile).
  // Nothing before the first fold.
  std::optional<std::array<float, 3>> match_levels() const;

 private:
  // The read-backs read_early queued for one slot.
  struct EarlyReads {
    std::optional<QueuedRead> results;  // none when the spatial measurement waits for demand
    std::optional<QueuedRead> partials;
    std::optional<QueuedRead> matched;
  };

  // The records of `stats` (matched: the matched kernel's layout) as a
  // launch or a read-back sees them.
  TemporalStatsTarget target_of(const gpu::GpuBuffer& stats, bool matched, uint32_t row_step) const;
  TemporalStatsTarget target(bool matched) const;
  TemporalStatsTarget skip_target() const;
  // The skip reading of `slot`'s records folded into `reading` per channel.
  Result<void> take_skip(gpu::GpuClient& client, uint32_t slot, TemporalNoiseReading& reading,
                         bool& alone) const;
  // Whether read_early serves this reading: one that measures, and folds
  // the records of its centre alone.
  bool reads_early() const { return measures() && !quadrant_fields() && !options_.later_readings; }
  // The temporal reading of the matched records of one slot (and their
  // in-place records, with the quadrant fields unless `with_quadrants` is
  // false: a frame read against its own repeats has none).
  Result<TemporalNoiseReading> reading_of(std::span<const float> matched,
                                          std::span<const float> in_place,
                                          bool with_quadrants) const;
  Result<std::array<float, 3>> block_levels_of(std::span<const float> partials) const;
  // The in-place statistics are measured and read: the quadrant fields are
  // asked for and their buffer exists.
  bool quadrant_fields() const { return options_.luma_fields && temporal_stats_.valid(); }
  Result<void> allocate_quadrant_fields(gpu::GpuClient& client);

  model::ServiceParams params_;
  model::FrameShape shape_;
  uint64_t alignment_ = 1;
  NoiseReadingOptions options_;
  // The noise kernels' form (NoiseReadingOptions::form).
  kernels::DeviceForm form_ = kernels::DeviceForm::Direct;

  // Per ring slot: its matched statistics are of its own repeats alone.
  std::vector<bool> alone_;
  gpu::GpuBuffer partials_;        // R regions of 4 floats per 32 x 8 block
  gpu::GpuBuffer results_;         // R x 4 floats
  gpu::GpuBuffer matched_stats_;   // R regions of 2N + 3 floats per 16 x 16 block (r > 0, or
                                   // a window of one measured against its repeats)
  gpu::GpuBuffer temporal_stats_;  // R regions of 2N + 37 floats per 16 x 16 block
  gpu::GpuBuffer skip_stats_;      // R regions as matched_stats_: against the frame two before

  NoiseModel model_;
  std::optional<float> correlation_;
  float sigma0_ = 0.0f;
  std::optional<FoldedLevels> levels_;
  std::vector<std::optional<EarlyReads>> early_;  // per ring slot
};

}  // namespace lumivex::core::analysis::noise
