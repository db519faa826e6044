// White space trimmed from both ends of a text: ASCII white space for the
// engine's own option texts and environment values, Unicode's for the texts a
// script's user types, which may hold any of its spaces. One walk serves
// both, over code points, so a multi-byte character is never cut.
//
// Owns: nothing but pure functions. Depends on: utf8.hpp only. Thread safety:
// pure functions.
#pragma once

#include <cstddef>
#include <string_view>

#include "lumivex/core/support/utf8.hpp"

namespace lumivex::core {

// Space, tab, line feed, vertical tab, form feed and carriage return: what
// isspace takes in the C locale.
constexpr bool is_ascii_white_space(char32_t c) { return c == 0x20 || (c >= 0x09 && c <= 0x0D); }

// Unicode's White_Space property.
constexpr bool is_unicode_white_space(char32_t c) {
  return is_ascii_white_space(c) || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// The text without the code points `white` takes at either end. Bytes that
// are not well-formed UTF-8 count as a code point that is not white.
template <class IsWhite>
std::string_view trim(std::string_view text, IsWhite white) {
  size_t begin = 0;
  size_t end = 0;  // one past the last kept code point
  bool kept_any = false;
  for (size_t i = 0; i < text.size();) {
    const auto cp = decode_utf8(text, i);
    const size_t length = cp ? cp->length : 1;
    if (!(cp && white(cp->value))) {
      if (!kept_any) begin = i;
      kept_any = true;
      end = i + length;
    }
    i += length;
  }
  if (!kept_any) return {};
  return text.substr(begin, end - begin);
}

inline std::string_view trim_ascii_white_space(std::string_view text) {
  return trim(text, is_ascii_white_space);
}

inline std::string_view trim_unicode_white_space(std::string_view text) {
  return trim(text, is_unicode_white_space);
}

}  // namespace lumivex::core
