#include "support/text_form.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>

namespace lumivex::core {
namespace {

// A finite float as its shortest round-trip digits d0 d1 d2 ... and the
// decimal exponent of d0, so that |value| = d0.d1d2... x 10^exponent.
struct Digits {
  bool negative = false;
  std::string digits;
  int exponent = 0;
};

Digits shortest_digits(float value) {
  Digits out;
  out.negative = std::signbit(value);
  char buf[64];
  const float magnitude = std::fabs(value);
  auto res = std::to_chars(buf, buf + sizeof buf, magnitude, std::chars_format::scientific);
  std::string_view text(buf, static_cast<size_t>(res.ptr - buf));
  const size_t e = text.find('e');
  for (char c : text.substr(0, e)) {
    if (c != '.') out.digits.push_back(c);
  }
  out.exponent = std::atoi(std::string(text.substr(e + 1)).c_str());
  // "0e+00" carries one digit; trailing zeros never appear in shortest form
  // except for zero itself.
  return out;
}

std::string non_finite(float value) {
  if (std::isnan(value)) return "NaN";
  return value < 0 ? "-inf" : "inf";
}

// Plain decimal form; `min_fraction` forces ".0" when the value is integral.
std::string plain_decimal(const Digits& d, bool min_fraction) {
  std::string out = d.negative ? "-" : "";
  const int n = static_cast<int>(d.digits.size());
  if (d.exponent >= 0) {
    const int int_len = d.exponent + 1;
    if (n <= int_len) {
      out += d.digits;
      out.append(static_cast<size_t>(int_len - n), '0');
      if (min_fraction) out += ".0";
    } else {
      out += d.digits.substr(0, static_cast<size_t>(int_len));
      out += '.';
      out += d.digits.substr(static_cast<size_t>(int_len));
    }
  } else {
    out += "0.";
    out.append(static_cast<size_t>(-d.exponent - 1), '0');
    out += d.digits;
  }
  return out;
}

}  // namespace

std::string format_f32_text(float value) {
  if (!std::isfinite(value)) return non_finite(value);
  const Digits d = shortest_digits(value);
  const float magnitude = std::fabs(value);
  const bool exponent_form = magnitude != 0.0f && (magnitude < 1e-4f || magnitude >= 1e16f);
  if (!exponent_form) return plain_decimal(d, true);
  std::string out = d.negative ? "-" : "";
  out += d.digits.substr(0, 1);
  if (d.digits.size() > 1) {
    out += '.';
    out += d.digits.substr(1);
  }
  out += 'e';
  out += std::to_string(d.exponent);
  return out;
}

std::string format_f32_message(float value) {
  if (!std::isfinite(value)) return non_finite(value);
  return plain_decimal(shortest_digits(value), false);
}

}  // namespace lumivex::core
