/*
 * Converts stream settings between enum values, numbers and text, and reads the prefilter option.
 * A bit depth enters through depth_from_bits, which accepts 8, 10 and 12 and otherwise returns the
 * refused number as an error; the other depth and stream helpers are plain functions of the enum.
 * parse_prefilter matches the keyword itself and hands the numbers to parse_f32, which checks the
 * syntax before it converts. Nothing here keeps mutable state, so the order of calls does not
 * matter.
 */
#include "lumivex/core/stream_settings.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <limits>

#include "lumivex/core/support/ascii_case.hpp"
#include "lumivex/core/support/white_space.hpp"
#include "support/text_form.hpp"

namespace lumivex::core::settings {
namespace {

constexpr float kDefaultPilotScale = 0.4f;

// The usual decimal float syntax: optional sign, digits with an optional
// point (at least one digit overall), optional exponent with digits; or inf,
// infinity, nan in any case.
bool decimal_syntax(std::string_view s) {
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  std::string_view rest = s.substr(i);
  // The sign is already skipped, so -inf and +NaN pass. The word must fill the whole rest: nan(1),
  // which std::from_chars would take, is refused.
  if (equals_ignoring_ascii_case(rest, "inf") || equals_ignoring_ascii_case(rest, "infinity") ||
      equals_ignoring_ascii_case(rest, "nan")) {
    return true;
  }
  size_t digits = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
  }
  // Digits on both sides of the point count together, so 5. and .5 pass while a lone point or a
  // bare sign does not.
  if (digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    size_t exp_digits = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++exp_digits;
    if (exp_digits == 0) return false;
  }
  return i == s.size();
}

// For a literal out of the f32 range: whether it is too large (else too small).
bool overflows_f32(std::string_view body) {
  long double wide = 0.0L;
  auto res = std::from_chars(body.data(), body.data() + body.size(), wide);
  // A value that fits the long double is judged by size: 1e50 counts as too large, 1e-60 as too
  // small.
  if (res.ec == std::errc()) return std::fabs(wide) > 1.0L;
  // Out of even the widest range: a negative exponent means tiny, otherwise
  // the literal has more integer digits than any range holds.
  const size_t e = body.find_first_of("eE");
  // decimal_syntax has already required a digit after the e, so the part after it is not empty.
  if (e != std::string_view::npos) return body.substr(e + 1).front() != '-';
  // A nonzero digit before the point means a huge number. Without a point, find returns npos,
  // which is greater than the position of any digit.
  return body.find_first_of("123456789") < body.find('.');
}

// Parses a 32-bit float the way the option texts are read: exact syntax, no
// white space, overflow to infinity and underflow to zero.
Result<float> parse_f32(std::string_view s) {
  if (s.empty()) return fail("cannot parse float from empty string");
  if (!decimal_syntax(s)) return fail("invalid float literal");
  const bool negative = s.front() == '-';
  // std::from_chars does not accept a leading plus, so the sign comes off here and is applied
  // again at the end. A clamped result keeps it too: -1e50 becomes minus infinity and -1e-60
  // becomes minus zero.
  std::string_view body = (s.front() == '+' || s.front() == '-') ? s.substr(1) : s;
  float value = 0.0f;
  auto res = std::from_chars(body.data(), body.data() + body.size(), value);
  if (res.ec == std::errc::result_out_of_range) {
    value = overflows_f32(body) ? std::numeric_limits<float>::infinity() : 0.0f;
  } else if (res.ec != std::errc() || res.ptr != body.data() + body.size()) {
    return fail("invalid float literal");
  }
  return negative ? -value : value;
}

}  // namespace

uint32_t depth_bits(Depth d) {
  switch (d) {
    case Depth::Eight:
      return 8;
    case Depth::Ten:
      return 10;
    case Depth::Twelve:
      return 12;
  }
  // Reached when d holds a value that no case names; it then counts as eight bits.
  return 8;
}

// All bits set: 255, 1023 and 4095 for 8, 10 and 12 bits.
uint32_t depth_max_value(Depth d) { return (1u << depth_bits(d)) - 1u; }
uint32_t depth_wire_bytes(Depth d) { return d == Depth::Eight ? 1u : 2u; }
// Must stay in step with depth_wire_bytes: 4 samples of 1 byte or 2 samples of 2 bytes both fill 4
// bytes.
uint32_t depth_samples_per_word(Depth d) { return d == Depth::Eight ? 4u : 2u; }
uint8_t depth_code(Depth d) { return static_cast<uint8_t>(d); }

std::string to_text(Depth d) {
  switch (d) {
    case Depth::Eight:
      return "Eight";
    case Depth::Ten:
      return "Ten";
    case Depth::Twelve:
      return "Twelve";
  }
  return "Eight";
}

std::string UnsupportedDepthError::message() const {
  return fmt::format("unsupported bit depth {}, lumivex supports 8, 10, and 12-bit", bits);
}

std::string to_text(const UnsupportedDepthError& e) {
  return fmt::format("UnsupportedDepthError({})", e.bits);
}

std::expected<Depth, UnsupportedDepthError> depth_from_bits(uint32_t bits) {
  switch (bits) {
    case 8:
      return Depth::Eight;
    case 10:
      return Depth::Ten;
    case 12:
      return Depth::Twelve;
    default:
      return std::unexpected(UnsupportedDepthError{.bits = bits});
  }
}

uint32_t stream_channels(StreamKind k) {
  switch (k) {
    case StreamKind::Luma:
      return 1;
    case StreamKind::Chroma:
      return 2;
    case StreamKind::Fused:
      return 3;
  }
  return 1;
}

uint32_t stream_stored_lanes(StreamKind k) {
  // Fused has three channels but is stored in four lanes; for Luma and Chroma the two counts are
  // equal.
  return k == StreamKind::Fused ? 4u : stream_channels(k);
}

// Equals 6 divided by stream_channels: 6, 3 and 2 for one, two and three channels.
float channel_factor(StreamKind k) {
  switch (k) {
    case StreamKind::Luma:
      return 6.0f;
    case StreamKind::Chroma:
      return 3.0f;
    case StreamKind::Fused:
      return 2.0f;
  }
  return 6.0f;
}

std::string to_text(StreamKind k) {
  switch (k) {
    case StreamKind::Luma:
      return "Luma";
    case StreamKind::Chroma:
      return "Chroma";
    case StreamKind::Fused:
      return "Fused";
  }
  return "Luma";
}

// Compares just the fields that the kind uses, so leftover values in the others do not make two
// modes differ. A mode whose compared field is NaN is unequal even to itself.
bool operator==(const PrefilterMode& a, const PrefilterMode& b) {
  if (a.kind != b.kind) return false;
  switch (a.kind) {
    case PrefilterMode::Kind::Bilateral:
      return a.sigma_s == b.sigma_s && a.sigma_r == b.sigma_r;
    case PrefilterMode::Kind::NlmSpatial:
      return a.strength_scale == b.strength_scale;
    default:
      return true;
  }
}

std::string to_text(const PrefilterMode& p) {
  switch (p.kind) {
    case PrefilterMode::Kind::None:
      return "None";
    case PrefilterMode::Kind::External:
      return "External";
    case PrefilterMode::Kind::Bilateral:
      return "Bilateral { sigma_s: " + format_f32_text(p.sigma_s) +
             ", sigma_r: " + format_f32_text(p.sigma_r) + " }";
    case PrefilterMode::Kind::NlmSpatial:
      return "NlmSpatial { strength_scale: " + format_f32_text(p.strength_scale) + " }";
  }
  return "None";
}

// Keywords are matched exactly, in lower case and untrimmed, while white space around the numbers
// is dropped. External has a text form but no spelling here, so it ends in the unknown error.
Result<PrefilterMode> parse_prefilter(std::string_view text) {
  if (text.empty() || text == "none") return PrefilterMode::none();
  if (text == "nlm") return PrefilterMode::nlm_spatial(kDefaultPilotScale);
  if (text.starts_with("nlm:")) {
    auto scale = parse_f32(trim_ascii_white_space(text.substr(4)));
    if (!scale) return fail("--prefilter nlm expects a number: nlm:<strength_scale>");
    return PrefilterMode::nlm_spatial(*scale);
  }
  if (text.starts_with("bilateral:")) {
    std::string_view rest = text.substr(10);
    const size_t comma = rest.find(',');
    // Exactly one comma is required: bilateral:3,0.1 splits into 3 and 0.1, while bilateral:3 and
    // bilateral:1,2,3 get this message. An empty side passes here and fails in parse_f32.
    if (comma == std::string_view::npos || rest.find(',', comma + 1) != std::string_view::npos) {
      return fail("--prefilter bilateral expects two values: bilateral:<sigma_s>,<sigma_r>");
    }
    auto sigma_s = parse_f32(trim_ascii_white_space(rest.substr(0, comma)));
    if (!sigma_s) return std::unexpected(sigma_s.error());
    auto sigma_r = parse_f32(trim_ascii_white_space(rest.substr(comma + 1)));
    if (!sigma_r) return std::unexpected(sigma_r.error());
    return PrefilterMode::bilateral(*sigma_s, *sigma_r);
  }
  return fail(
      fmt::format("unknown prefilter '{}', expected `none`, `nlm[:<strength_scale>]`, or "
                  "`bilateral:<sigma_s>,<sigma_r>`",
                  text));
}

std::string to_text(const HqParams& hq) {
  const auto bool_text = [](bool b) { return std::string(b ? "true" : "false"); };
  return "HqParams { auto_strength: " + bool_text(hq.auto_strength) +
         ", noise_floor: " + bool_text(hq.noise_floor) +
         ", sigma_override: " + format_optional(hq.sigma_override, format_f32_text) +
         ", temporal_confidence: " + bool_text(hq.temporal_confidence) +
         ", thsad_scale: " + format_f32_text(hq.thsad_scale) +
         ", sigma_scale: " + format_f32_text(hq.sigma_scale) +
         ", windowed_noise_estimation: " + bool_text(hq.windowed_noise_estimation) + " }";
}

}  // namespace lumivex::core::settings
