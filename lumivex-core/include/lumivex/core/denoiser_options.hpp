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

// Every field present, and given wherever the record is made: the NL4D
// presets fill them (nl4d_presets.hpp; filled by name, with no default, so a
// field left out fails the build: a missing field initializer is an error).
struct Nl4dOptions {
  settings::MotionSearch motion;
  std::optional<float> sigma;
  float sigma_scale;
  float thsad_scale;
  uint32_t refine;
  uint32_t spatial_radius;
  std::optional<float> lambda_ht;  // absent: default_lambda_ht of the stream
  float lambda_ht_scale;
  float c_min;
  float kaiser_beta;
  bool windowed_noise_estimation;
  float field_lambda;
  bool noise_map;
  float flat_boost;
  float chroma_flat_boost;
  float shadow_soften;
  float flat_texture_cut;
  bool pooled_threshold;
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
  // The queue of the device the stream works on (gpu::DeviceSelector::queue):
  // a planar denoiser puts its chroma stream beside its luma stream on a
  // second one, so that on the CPU adapter, whose one queue thread compiles
  // each pipeline at its first dispatch, the two compile and run side by
  // side.
  uint32_t device_queue = 0;

  // The NL-means stream parameters with every default filled in. Never fails;
  // validate the result with NlmParams::validate.
  model::NlmParams to_nlm_params() const;
};

// What the mapping gives an NL-means stream whose options leave a tuning
// field absent (and every NL4D stream's NL-means record): the owners of these
// defaults, which the front end reads rather than restating.
inline constexpr uint32_t kDefaultSearchRadius = 2;
inline constexpr uint32_t kDefaultPatchRadius = 4;
inline constexpr float kDefaultStrength = 1.2f;  // 8-bit units
inline constexpr float kDefaultSelfWeight = 1.0f;

// The automatic strength of the high-quality variant: a multiplier of the
// measured noise, by stream kind and temporal radius (clamped to 8).
float auto_strength_default(StreamKind kind, uint32_t temporal_radius);

// The hard-threshold factor of an NL4D stream whose options give none, by
// stream kind: 3.234 for chroma, 4.158 for luma and fused.
float default_lambda_ht(StreamKind kind);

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
