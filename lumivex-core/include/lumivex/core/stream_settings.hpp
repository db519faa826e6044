// The settings a stream is made of, as callers of the engine give them: the
// sample depth of a clip, the planes a stream carries, the prefilter and the
// high-quality block.
//
// Owns: Depth and UnsupportedDepthError, StreamKind, PrefilterMode, HqParams,
// their text forms and the prefilter option text (implemented in the engine's
// settings/). Depends on: lumivex/error.hpp only; never on the GPU runtime.
// Thread safety: plain values and pure functions.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "lumivex/error.hpp"

namespace lumivex::core::settings {

// Sample depth of a clip; codes 0, 1, 2 in declaration order.
enum class Depth : uint8_t { Eight, Ten, Twelve };

uint32_t depth_bits(Depth d);              // 8, 10, 12
uint32_t depth_max_value(Depth d);         // 255, 1023, 4095
uint32_t depth_wire_bytes(Depth d);        // host bytes per sample: 1, 2, 2
uint32_t depth_samples_per_word(Depth d);  // device wire samples per 32-bit word: 4, 2, 2
uint8_t depth_code(Depth d);               // 0, 1, 2
std::string to_text(Depth d);              // "Eight", "Ten", "Twelve"

// A refused bit count.
struct UnsupportedDepthError {
  uint32_t bits = 0;
  // "unsupported bit depth {}, lumivex supports 8, 10, and 12-bit"
  std::string message() const;
  Error to_error() const { return Error(message()); }
};
// "UnsupportedDepthError(" bits ")"
std::string to_text(const UnsupportedDepthError& e);

// 8, 10 and 12 map to a Depth; any other count is refused.
std::expected<Depth, UnsupportedDepthError> depth_from_bits(uint32_t bits);

// The planes one stream carries; codes 0, 1, 2.
enum class StreamKind : uint8_t { Luma, Chroma, Fused };

uint32_t stream_channels(StreamKind k);      // 1, 2, 3
uint32_t stream_stored_lanes(StreamKind k);  // 1, 2, 4 (a fused pixel keeps a zero fourth lane)
float channel_factor(StreamKind k);          // 6 / channels: 6.0, 3.0, 2.0
std::string to_text(StreamKind k);           // "Luma", "Chroma", "Fused"

// How the guide frames that patch distances are measured on are made.
struct PrefilterMode {
  enum class Kind : uint8_t { None, External, Bilateral, NlmSpatial };
  Kind kind = Kind::None;
  float sigma_s = 0.0f;         // Bilateral: spatial sigma in pixels
  float sigma_r = 0.0f;         // Bilateral: range sigma in normalised units
  float strength_scale = 0.0f;  // NlmSpatial: divides the pilot's normaliser (squared)

  static PrefilterMode none() { return {}; }
  static PrefilterMode external() { return {.kind = Kind::External}; }
  static PrefilterMode bilateral(float sigma_s, float sigma_r) {
    return {
        .kind = Kind::Bilateral, .sigma_s = sigma_s, .sigma_r = sigma_r, .strength_scale = 0.0f};
  }
  static PrefilterMode nlm_spatial(float strength_scale) {
    return {.kind = Kind::NlmSpatial,
            .sigma_s = 0.0f,
            .sigma_r = 0.0f,
            .strength_scale = strength_scale};
  }

  // Every variant but None keeps a guide ring.
  bool needs_guide() const { return kind != Kind::None; }

  friend bool operator==(const PrefilterMode& a, const PrefilterMode& b);
};

// "None", "External", "Bilateral { sigma_s: x, sigma_r: y }",
// "NlmSpatial { strength_scale: x }".
std::string to_text(const PrefilterMode& p);

// The user's prefilter option text: "", "none", "nlm", "nlm:<s>",
// "bilateral:<sigma_s>,<sigma_r>".
Result<PrefilterMode> parse_prefilter(std::string_view text);

// The high-quality block; fields in their fixed order.
struct HqParams {
  bool auto_strength = false;
  bool noise_floor = false;
  std::optional<float> sigma_override{};
  bool temporal_confidence = false;
  float thsad_scale = 1.0f;
  float sigma_scale = 1.0f;
  bool windowed_noise_estimation = false;

  friend bool operator==(const HqParams&, const HqParams&) = default;
};

// "HqParams { auto_strength: ..., noise_floor: ..., sigma_override: None, ... }"
std::string to_text(const HqParams& hq);

}  // namespace lumivex::core::settings
