// The range of each stream parameter a user sets, one rule per parameter,
// with the engine's own refusal text. The streams' validation applies them in
// its fixed order; the plug-in applies them to each argument as the script
// gave it, so the script reads the refusal with the argument in front and the
// range is written down once.
//
// A float rule shows the value it refuses in the engine's shortest 32-bit
// form unless the caller passes the value as it was given (`shown`): a
// script's 1e300 is inf as a 32-bit float, and a refusal that says "got
// inf" quotes something the script never wrote. The integer rules take the
// value whole for the same reason; a negative one is the caller's to refuse
// (the engine's are unsigned).
//
// Owns: the rules below and the limits they name. Depends on: lumivex/error.hpp
// only. Thread safety: pure functions.
#pragma once

#include <cstdint>
#include <string_view>

#include "lumivex/error.hpp"

namespace lumivex::core::rules {

inline constexpr uint32_t kMaxPatchRadius = 16;
inline constexpr uint32_t kMaxSearchRadius = 8;
inline constexpr uint32_t kMaxTemporalRadius = 8;
// The spatial pilot runs the windowed spatial kernel, which has a smaller tile.
inline constexpr uint32_t kMaxPilotPatchRadius = 8;
inline constexpr uint32_t kMaxBilateralRadius = 22;
inline constexpr uint32_t kMaxRefine = 4;
inline constexpr uint32_t kMaxSpatialRadius = 16;

// NL-means stream parameters.
Result<void> patch_radius(int64_t value);
Result<void> search_radius(int64_t value);
Result<void> temporal_radius(int64_t value);
Result<void> strength(float value, std::string_view shown = {});
Result<void> sigma_override(float value, std::string_view shown = {});  // a fixed noise level
Result<void> sigma_scale(float value, std::string_view shown = {});
Result<void> pilot_strength_scale(float value, std::string_view shown = {});
Result<void> pilot_patch_radius(int64_t patch_radius);
Result<void> bilateral(float sigma_s, float sigma_r);

// NL4D stream parameters.
Result<void> nl4d_temporal_radius(int64_t value);
Result<void> refine(int64_t value);
Result<void> spatial_radius(int64_t value);
Result<void> lambda_ht(float value, std::string_view shown = {});
Result<void> lambda_ht_scale(float value, std::string_view shown = {});
// flat_boost and chroma_flat_boost, named in the text.
Result<void> boost(std::string_view name, float value, std::string_view shown = {});
Result<void> shadow_soften(float value, std::string_view shown = {});
Result<void> flat_texture_cut(float value, std::string_view shown = {});

}  // namespace lumivex::core::rules
