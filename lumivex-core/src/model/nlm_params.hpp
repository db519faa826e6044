// Parameters of one NL-means stream and the sample depth of a clip.
//
// Owns: NlmParams, its validation, the two derived noise quantities and the
// record its services take (the settings it is made of are public:
// lumivex/core/stream_settings.hpp, whose functions are defined beside
// these). Depends on: the public settings and the mapping's defaults
// (denoiser_options.hpp), model/service_params.hpp,
// support/text_form.hpp and lumivex/error.hpp; never on the GPU runtime.
// Thread safety: plain values and pure functions.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "lumivex/core/denoiser_options.hpp"
#include "lumivex/core/motion_settings.hpp"
#include "lumivex/core/stream_settings.hpp"
#include "lumivex/error.hpp"
#include "model/service_params.hpp"

namespace lumivex::core::model {

struct NlmParams {
  uint32_t temporal_radius = 0;
  uint32_t search_radius = kDefaultSearchRadius;
  uint32_t patch_radius = kDefaultPatchRadius;
  float strength = kDefaultStrength;
  float self_weight = kDefaultSelfWeight;
  settings::StreamKind stream_kind = settings::StreamKind::Luma;
  settings::PrefilterMode prefilter{};
  settings::MotionCompensationMode motion_compensation{};
  std::optional<settings::HqParams> hq;
  // The strength of an output frame whose neighbours all pad its window (a
  // held picture, a clip of one frame), which then filters as a window of
  // one frame does: the hq strength table's entry for radius 0 where
  // `strength` is the table's entry for this radius; absent, `strength`.
  std::optional<float> lone_strength = std::nullopt;

  // What the stream's services take of these.
  ServiceParams services() const;

  // Success, or the message of the first rule broken (no cause).
  Result<void> validate() const;

  uint32_t channels() const { return stream_channels(stream_kind); }
  uint32_t stored_lanes() const { return stream_stored_lanes(stream_kind); }
  uint32_t ring_slots() const { return 2 * temporal_radius + 1; }
  // The noise is measured when hq is present without a fixed sigma.
  bool auto_noise() const { return hq.has_value() && !hq->sigma_override.has_value(); }
  // Whether the stream keeps guide frames that its patch distances and its
  // motion are measured on: every prefilter but the NL-means pilot in a
  // temporal window, where the neighbour frames bring what the pilot's
  // smoothing would, and a guide smoothed frame by frame lost on texture
  // (docs/benchmarks.md, "NLMeans' prefilters").
  bool keeps_guide() const;

  // The noise floor subtracted from patch distances, in normalised squared
  // units; 0 without hq, without sigmas or with noise_floor off.
  float noise_offset_with(std::optional<std::span<const float>> sigmas) const;

  friend bool operator==(const NlmParams&, const NlmParams&) = default;
};

// sqrt(sum of the first min(len, channels) squared sigmas / channels).
float sigma_eff(std::span<const float> sigmas, settings::StreamKind kind);

// The patch distance a true match has on average, in the kernels' units (the
// channel-scaled squared differences over (2P + 1)^2 pixels): the noise of
// two frames, (2P + 1)^2 x channel_factor x the sum of the first
// min(len, channels) squared sigmas (0 to 1 scale).
float match_distance(std::span<const float> sigmas, settings::StreamKind kind,
                     uint32_t patch_radius);

// The patch-weight normaliser of a filtering strength h (8-bit units):
// 65025 / (3 x h x h x (2P + 1)^2) in f32, the denominator formed in that
// order.
float weight_normaliser(float h, uint32_t patch_radius);

}  // namespace lumivex::core::model
