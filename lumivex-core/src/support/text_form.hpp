// Number formatting shared by the engine's fixed text forms and messages.
//
// Owns: the two ways a 32-bit float is written (text form and message form).
// Depends on: the standard library only. Thread safety: pure functions.
//
// Text forms end up inside the kernel-set key that every process hashes, so
// the same value must always print the same bytes: shortest decimal that reads
// back to the same float, never locale-dependent.
#pragma once

#include <string>

namespace lumivex::core {

// The form used inside text forms: shortest round-trip decimal with at least
// one digit after the point ("2.0", "0.4"); a non-zero magnitude below 0.0001
// or of at least 1e16 prints in the shortest exponent form ("1e-5", "1.5e16").
// Non-finite values print as "inf", "-inf" and "NaN".
std::string format_f32_text(float value);

// The form used inside messages: plain decimal notation without an exponent,
// shortest round-trip digits, no trailing ".0" ("1", "10.5", "-0"), and "inf",
// "-inf" or "NaN" when not finite.
std::string format_f32_message(float value);

// An optional value as "None" or "Some(" value ")".
template <class T, class F>
std::string format_optional(const T& value, F&& format) {
  if (!value.has_value()) return "None";
  return "Some(" + format(*value) + ")";
}

}  // namespace lumivex::core
