/*
 * Holds the limits on single filter parameters and the wording used when one is broken. Ranges and
 * counts are tested by small rule objects that carry their own bounds and text, while parameters
 * that need a special explanation have a function each. Each check returns success or a failure
 * message, and changes nothing. Where a caller passes the value as its user wrote it, the message
 * quotes that text, but the test still runs on the number.
 */
#include "lumivex/core/parameter_rules.hpp"

#include <fmt/format.h>

#include <cmath>
#include <limits>

#include "support/text_form.hpp"

namespace lumivex::core::rules {
namespace {

std::string msg(float v) { return format_f32_message(v); }

// The value as the caller shows it, or the engine's own form.
std::string msg(float v, std::string_view shown) {
  return shown.empty() ? format_f32_message(v) : std::string(shown);
}

// The strict comparison refuses both 0.0 and -0.0, and isfinite refuses NaN and the infinities.
bool positive_finite(float v) { return std::isfinite(v) && v > 0.0f; }

bool finite_in(float v, float lo, float hi) { return std::isfinite(v) && v >= lo && v <= hi; }

// ceil(2 sigma_s) as an unsigned 32-bit integer, saturating (NaN gives 0).
uint32_t saturating_ceil_u32(float v) {
  // These guards must come before the cast, because converting NaN or a value outside the uint32_t
  // range is undefined in C++. The limit is written as 2^32 because 4294967295 has no exact f32
  // form.
  if (std::isnan(v) || v <= 0.0f) return 0;
  if (v >= 4294967296.0f) return std::numeric_limits<uint32_t>::max();
  return static_cast<uint32_t>(v);
}

// 1 / (sigma * (sigma + sigma)) stays finite in f32.
bool inverse_square_finite(float sigma) {
  // Each step is kept in f32 so that it overflows where the formula itself would. The inverse can
  // be infinite while the product is still above 0: a sigma of 1e-20 gives a product of 2e-40 and
  // an inverse of 5e39, past the f32 maximum of about 3.4e38.
  const float sum = sigma + sigma;
  const float product = sigma * sum;
  const float inverse = 1.0f / product;
  return inverse != std::numeric_limits<float>::infinity();
}

}  // namespace

bool FloatRange::holds(float value) const {
  // Both ends are inclusive and compared in f32. Compared in double, 0.1f would lie just above an
  // upper bound of 0.1 and be refused.
  return finite_in(value, static_cast<float>(lo), static_cast<float>(hi));
}

Result<void> RangeRule::operator()(float value, std::string_view shown) const {
  if (range.holds(value)) return {};
  // The same range reads [1.0, 3.0] in one style and 1.0..=3.0 in the other. Bounds print with one
  // decimal, so a bound such as 0.25 would appear rounded.
  const std::string bounds = text == RangeText::Brackets
                                 ? fmt::format("[{:.1f}, {:.1f}]", range.lo, range.hi)
                                 : fmt::format("{:.1f}..={:.1f}", range.lo, range.hi);
  return fail(
      fmt::format("{} must be finite and in {}, got {}", subject, bounds, msg(value, shown)));
}

Result<void> CountRule::operator()(int64_t value) const {
  // An empty why_hi selects the two-sided test. With a reason present only the upper limit is
  // tested, lo is not consulted, and the reason is appended directly after the number, so it must
  // bring its own leading space or punctuation.
  if (why_hi.empty()) {
    if (value >= lo && value <= hi) return {};
    return fail(fmt::format("{}={} must be in {}..={}", name, value, lo, hi));
  }
  if (value <= hi) return {};
  return fail(fmt::format("{}={} exceeds the supported maximum of {}{}", name, value, hi, why_hi));
}

Result<void> strength(float value, std::string_view shown) {
  if (positive_finite(value)) return {};
  return fail(
      fmt::format("strength must be finite and greater than 0, got {}. A strength of 0 produces an "
                  "infinite Welsch normalisation factor",
                  msg(value, shown)));
}

Result<void> sigma_override(float value, std::string_view shown) {
  // The interval is open at 0 and closed at 1, so exactly 1.0 is accepted.
  if (positive_finite(value) && value <= 1.0f) return {};
  return fail(
      fmt::format("hq sigma_override must be finite and in (0, 1] in normalised units, got {}",
                  msg(value, shown)));
}

Result<void> pilot_strength_scale(float value, std::string_view shown) {
  if (positive_finite(value)) return {};
  return fail(fmt::format("nlm pilot strength_scale must be finite and greater than 0, got {}",
                          msg(value, shown)));
}

Result<void> pilot_patch_radius(int64_t value) {
  if (value <= kMaxPilotPatchRadius) return {};
  return fail(fmt::format(
      "the nlm pilot uses the windowed spatial kernel, which supports patch_radius up to {} "
      "(got {})",
      kMaxPilotPatchRadius, value));
}

Result<void> bilateral(float sigma_s, float sigma_r) {
  // Both sigmas are proved finite and positive before any arithmetic, so the later failures can
  // only mean that a value is too large or too small.
  if (!positive_finite(sigma_s)) {
    return fail(fmt::format(
        "bilateral prefilter sigma_s must be finite and greater than 0, got {}. A sigma_s of 0 "
        "produces an infinite spatial-weight normalisation factor",
        msg(sigma_s)));
  }
  if (!positive_finite(sigma_r)) {
    return fail(fmt::format(
        "bilateral prefilter sigma_r must be finite and greater than 0, got {}. A sigma_r of 0 "
        "produces an infinite range-weight normalisation factor, which turns the centre tap "
        "into NaN",
        msg(sigma_r)));
  }
  // A sigma_s of 1.2 gives ceil(2.4) = 3. If doubling a very large sigma_s overflows to infinity,
  // the result saturates at 4294967295 instead of becoming an arbitrary radius.
  const uint32_t ceiling = saturating_ceil_u32(std::ceil(2.0f * sigma_s));
  if (ceiling > kMaxBilateralRadius) {
    const uint32_t radius = std::max<uint32_t>(1, ceiling);
    return fail(fmt::format(
        "bilateral prefilter sigma_s={} implies a shared-memory tile radius of {}, from radius "
        "= ceil(2 * sigma_s) with a minimum of 1. That is past the supported maximum of {}, and "
        "larger radii exhaust on-chip shared memory in the bilateral kernel",
        msg(sigma_s), radius, kMaxBilateralRadius));
  }
  if (!inverse_square_finite(sigma_s)) {
    return fail(fmt::format(
        "bilateral prefilter sigma_s is too small, got {}. Squaring it underflows to 0 in f32, "
        "which makes the spatial-weight normalisation factor infinite",
        msg(sigma_s)));
  }
  if (!inverse_square_finite(sigma_r)) {
    return fail(fmt::format(
        "bilateral prefilter sigma_r is too small, got {}. Squaring it underflows to 0 in f32, "
        "which makes the range-weight normalisation factor infinite and the centre tap NaN",
        msg(sigma_r)));
  }
  return {};
}

Result<void> lambda_ht(float value, std::string_view shown) {
  if (positive_finite(value)) return {};
  return fail(
      fmt::format("lambda_ht must be finite and greater than 0, got {}", msg(value, shown)));
}

}  // namespace lumivex::core::rules
