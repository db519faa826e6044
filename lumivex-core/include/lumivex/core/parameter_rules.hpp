// The range of each stream parameter a user sets, one rule per parameter,
// with the engine's own refusal text. The streams' validation applies them in
// its fixed order; the plug-in applies them to each argument as the script
// gave it, so the script reads the refusal with the argument in front and the
// range is written down once: here. A rule over a range is a value that holds
// its bounds as data (RangeRule, CountRule), so a caller that advises a
// script ("give a value from ... to ...", the nearest bound) reads them from
// the rule it applies, and its text is made from them.
//
// A float rule shows the value it refuses in the engine's shortest 32-bit
// form unless the caller passes the value as it was given (`shown`): a
// script's 1e300 is inf as a 32-bit float, and a refusal that says "got
// inf" quotes something the script never wrote. The integer rules take the
// value whole for the same reason; a negative one is the caller's to refuse
// (the engine's are unsigned).
//
// Owns: the rules below, the limits they name, RangeRule, FloatRange,
// CountRule. Depends on: lumivex/error.hpp only. Thread safety: constants and
// pure functions.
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

// A closed range of a float parameter, its bounds as decimals (as the texts
// write them). A 32-bit value lies in it when it is finite and between the
// 32-bit floats nearest the bounds, both included.
struct FloatRange {
  double lo;
  double hi;
  bool holds(float value) const;
};

// How a rule's text writes its range: "[0.1, 10.0]" or "0.1..=10.0".
enum class RangeText : uint8_t { Brackets, DotsEqual };

// The rule of a float parameter over a closed range. Its text is
// "<subject> must be finite and in <range>, got <value>".
struct RangeRule {
  std::string_view subject;  // what the text names: the parameter, maybe with its block
  FloatRange range;
  RangeText text;
  Result<void> operator()(float value, std::string_view shown = {}) const;
};

// The rule of an integer parameter over lo..=hi. With a reason, its text
// says the value "exceeds the supported maximum of <hi>" and why (lo is then
// 0, which the unsigned parameter cannot pass below: a negative value is the
// caller's to refuse); without one, "<name>=<value> must be in <lo>..=<hi>".
struct CountRule {
  std::string_view name;
  uint32_t lo;
  uint32_t hi;
  std::string_view why_hi;  // continues "exceeds the supported maximum of <hi>"
  Result<void> operator()(int64_t value) const;
};

// NL-means stream parameters.
inline constexpr CountRule patch_radius{
    .name = "patch_radius",
    .lo = 0,
    .hi = kMaxPatchRadius,
    .why_hi =
        ", because larger patches exhaust on-chip shared memory in the fused and windowed "
        "kernels"};
inline constexpr CountRule search_radius{
    .name = "search_radius",
    .lo = 0,
    .hi = kMaxSearchRadius,
    .why_hi =
        ". The windowed kernel's search window loop is fully unrolled, so both its "
        "compiled size and its build time grow with search_radius"};
inline constexpr CountRule temporal_radius{
    .name = "temporal_radius",
    .lo = 0,
    .hi = kMaxTemporalRadius,
    .why_hi = ", because the ring buffer grows in step with the window size"};
Result<void> strength(float value, std::string_view shown = {});
Result<void> sigma_override(float value, std::string_view shown = {});  // a fixed noise level
inline constexpr RangeRule sigma_scale{
    .subject = "hq sigma_scale", .range = {.lo = 0.1, .hi = 10.0}, .text = RangeText::Brackets};
Result<void> pilot_strength_scale(float value, std::string_view shown = {});
Result<void> pilot_patch_radius(int64_t patch_radius);
Result<void> bilateral(float sigma_s, float sigma_r);

// NL4D stream parameters.
inline constexpr CountRule nl4d_temporal_radius{
    .name = "temporal_radius", .lo = 1, .hi = kMaxTemporalRadius, .why_hi = {}};
inline constexpr CountRule refine{.name = "refine", .lo = 1, .hi = kMaxRefine, .why_hi = {}};
inline constexpr CountRule spatial_radius{
    .name = "spatial_radius", .lo = 1, .hi = kMaxSpatialRadius, .why_hi = {}};
Result<void> lambda_ht(float value, std::string_view shown = {});
inline constexpr RangeRule lambda_ht_scale{
    .subject = "lambda_ht_scale", .range = {.lo = 0.1, .hi = 10.0}, .text = RangeText::Brackets};
// flat_boost and chroma_flat_boost share their range and text, but for the
// name.
inline constexpr RangeRule flat_boost{
    .subject = "flat_boost", .range = {.lo = 1.0, .hi = 3.0}, .text = RangeText::DotsEqual};
inline constexpr RangeRule chroma_flat_boost{
    .subject = "chroma_flat_boost", .range = flat_boost.range, .text = RangeText::DotsEqual};
inline constexpr RangeRule shadow_soften{
    .subject = "shadow_soften", .range = {.lo = 0.1, .hi = 1.0}, .text = RangeText::DotsEqual};
inline constexpr RangeRule flat_texture_cut{
    .subject = "flat_texture_cut", .range = {.lo = 0.0, .hi = 1.0}, .text = RangeText::DotsEqual};

}  // namespace lumivex::core::rules
