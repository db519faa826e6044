// Options of one stream: which algorithm runs, over which temporal window,
// with which tuning; their mapping into NL-means stream parameters; and the
// window of frames a stream needs around each output.
//
// Owns: DenoisingMode, NlmTuning, NlmeansOptions, NlmeansHqOptions,
// Nl4dOptions, Algorithm, DenoiserOptions, EdgePadding, WindowSpan and their
// text forms. Depends on: stream_settings.hpp and motion_settings.hpp;
// never on the GPU runtime. Thread safety: plain values and pure functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "lumivex/core/motion_settings.hpp"
#include "lumivex/core/stream_settings.hpp"

namespace lumivex::core {

namespace model {
struct NlmParams;  // the engine's stream parameters, built by to_nlm_params
}

using settings::Depth;
using settings::StreamKind;

// Spacial (no temporal window) or Temporal with r frames on each side.
struct DenoisingMode {
  enum class Kind : uint8_t { Spacial, Temporal };
  Kind kind = Kind::Spacial;
  uint32_t radius = 0;  // Temporal only

  static DenoisingMode spacial() { return {}; }
  static DenoisingMode temporal(uint32_t radius) {
    return {.kind = Kind::Temporal, .radius = radius};
  }

  // r for Temporal (possibly 0), 0 for Spacial.
  uint32_t temporal_radius() const { return kind == Kind::Temporal ? radius : 0; }

  friend bool operator==(const DenoisingMode& a, const DenoisingMode& b) {
    return a.kind == b.kind && (a.kind == Kind::Spacial || a.radius == b.radius);
  }
};

// Every field optional: an absent one takes the mapping's default.
struct NlmTuning {
  std::optional<uint32_t> search_radius;
  std::optional<uint32_t> patch_radius;
  std::optional<float> strength;  // 8-bit units
  std::optional<float> self_weight;
  friend bool operator==(const NlmTuning&, const NlmTuning&) = default;
};

struct NlmeansOptions {
  settings::PrefilterMode prefilter{};
  settings::MotionCompensationMode motion_compensation{};
  NlmTuning tuning{};
  friend bool operator==(const NlmeansOptions&, const NlmeansOptions&) = default;
};

struct NlmeansHqOptions {
  NlmeansOptions nlm{};
  settings::HqParams hq{};
  friend bool operator==(const NlmeansHqOptions&, const NlmeansHqOptions&) = default;
};

// Every field present; the front end's presets fill them.
struct Nl4dOptions {
  settings::MotionSearch motion{};
  std::optional<float> sigma;
  float sigma_scale = 1.0f;
  float thsad_scale = 1.0f;
  uint32_t refine = 0;
  uint32_t spatial_radius = 0;
  std::optional<float> lambda_ht;
  float lambda_ht_scale = 1.0f;
  float c_min = 0.0f;
  float kaiser_beta = 0.0f;
  bool windowed_noise_estimation = false;
  float field_lambda = 0.0f;
  bool noise_map = false;
  float flat_boost = 0.0f;
  float chroma_flat_boost = 0.0f;
  float shadow_soften = 0.0f;
  float flat_texture_cut = 0.0f;
  bool pooled_threshold = false;
  friend bool operator==(const Nl4dOptions&, const Nl4dOptions&) = default;
};

// Nlmeans, NlmeansHq or Nl4d, each with its option record (in this order).
using Algorithm = std::variant<NlmeansOptions, NlmeansHqOptions, Nl4dOptions>;

inline bool is_nl4d(const Algorithm& a) { return std::holds_alternative<Nl4dOptions>(a); }

struct DenoiserOptions {
  DenoisingMode mode{};
  Algorithm algorithm{NlmeansOptions{}};
  StreamKind stream_kind = StreamKind::Luma;
  // Present: outputs are wire bytes at this depth; absent: 32-bit floats.
  std::optional<Depth> output_depth;

  // The NL-means stream parameters with every default filled in. Never fails;
  // validate the result with NlmParams::validate.
  model::NlmParams to_nlm_params() const;
};

// The automatic strength of the high-quality variant: a multiplier of the
// measured noise, by stream kind and temporal radius (clamped to 8).
float auto_strength_default(StreamKind kind, uint32_t temporal_radius);

enum class EdgePadding : uint8_t { Repeat, Shifted };

// The frames a stream needs around the frame it outputs.
struct WindowSpan {
  size_t behind = 0;
  size_t ahead = 0;
  EdgePadding edges = EdgePadding::Repeat;
  friend bool operator==(const WindowSpan&, const WindowSpan&) = default;
};

// Text forms, hashed into the kernel-set key (inside the plane options) and
// printed by the reseeding messages (WindowSpan).
std::string to_text(const DenoisingMode& mode);
std::string to_text(const NlmTuning& tuning);
std::string to_text(const NlmeansOptions& options);
std::string to_text(const NlmeansHqOptions& options);
std::string to_text(const Nl4dOptions& options);
std::string to_text(const Algorithm& algorithm);
std::string to_text(EdgePadding edges);
std::string to_text(const WindowSpan& span);

}  // namespace lumivex::core
