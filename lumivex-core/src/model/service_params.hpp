// The parameters of a stream's services (streams/services.hpp): the frames'
// channels, the window, the guide frames, the motion estimation and the noise
// reading. Each filter's stream fills one from its own parameters, so the
// services know no filter's record and a filter carries no other filter's.
//
// Owns: ServiceParams, ServiceNoise and their rules. Depends on: the public
// settings and lumivex/error.hpp; never on the GPU runtime. Thread safety:
// plain values and pure functions.
#pragma once

#include <cstdint>
#include <optional>

#include "lumivex/core/motion_settings.hpp"
#include "lumivex/core/stream_settings.hpp"
#include "lumivex/error.hpp"

namespace lumivex::core::model {

// How the services read noise and weigh the motion's blocks (an NL-means
// stream's hq settings; every NL4D stream has them).
struct ServiceNoise {
  std::optional<float> sigma_override{};  // a fixed level: nothing is measured
  bool temporal_confidence = false;       // the motion's block confidence
  float thsad_scale = 1.0f;
  float sigma_scale = 1.0f;
  bool windowed_noise_estimation = false;
  // The stream reads its window's noise for its centre's weight alone (the
  // fast NL-means variant's temporal window without motion compensation),
  // which follows the temporal reading where it is valid: the spatial
  // measurement is then made and read only for a centre without one. Only
  // with windowed_noise_estimation, whose every fold starts afresh.
  bool centre_weight_only = false;

  friend bool operator==(const ServiceNoise&, const ServiceNoise&) = default;
};

struct ServiceParams {
  uint32_t temporal_radius = 0;
  settings::StreamKind stream_kind = settings::StreamKind::Luma;
  // The prefilter that builds the guide frames (None: no guide ring); a
  // guided stream matches its motion on the guide, with the input's noise
  // floor (a guide keeps noise where its prefilter found no match).
  settings::PrefilterMode::Kind guide = settings::PrefilterMode::Kind::None;
  settings::MotionCompensationMode motion_compensation{};
  std::optional<ServiceNoise> noise;
  // How far from a pixel the main pass takes a neighbour frame's candidates
  // (an NL-means stream's search radius): the block confidence of a stream
  // without motion compensation looks that far for each block's match.
  uint32_t candidate_reach = 0;
  // The direct motion search also matches each block around no motion at
  // full resolution, where the main pass's search window lies (an NL-means
  // stream; NL4D's keeps its own search): a coarse level's seed can miss a
  // small motion by more than the fine search reaches
  // (analysis/motion/kernel_set.hpp).
  bool motion_still_window = false;
  // The noise levels follow what matches leave (an hq NL-means stream; NL4D
  // keeps its noise model): a frame with no distinct frame before it (every
  // frame of a window of one, the first, a copy of the one before) is
  // measured against repeats in its own frame rather than left unread, and
  // the frame level and block floor, which count texture as noise, are held
  // within kMatchNoiseReach of that reading (analysis/noise/reading.hpp).
  bool noise_from_matches = false;

  // Success, or the text of the first rule broken: the temporal radius, the
  // noise settings, the motion blocks, the block threshold.
  Result<void> validate() const;

  uint32_t channels() const { return stream_channels(stream_kind); }
  uint32_t stored_lanes() const { return stream_stored_lanes(stream_kind); }
  uint32_t ring_slots() const { return 2 * temporal_radius + 1; }
  bool has_guide() const { return guide != settings::PrefilterMode::Kind::None; }
  // The noise is measured when the settings are present without a fixed
  // sigma.
  bool auto_noise() const { return noise.has_value() && !noise->sigma_override.has_value(); }
  float thsad_scale() const { return noise ? noise->thsad_scale : 1.0f; }

  friend bool operator==(const ServiceParams&, const ServiceParams&) = default;
};

// The rules of the noise settings alone (the fixed sigma, thsad_scale,
// sigma_scale), and of the block-matching threshold they give with the
// motion's blocks; ServiceParams::validate runs both, NL-means's own
// validation runs them among its rules.
Result<void> check_noise_settings(const ServiceNoise& noise);
Result<void> check_block_threshold(const ServiceNoise& noise,
                                   const settings::MotionCompensationMode& motion);

}  // namespace lumivex::core::model
