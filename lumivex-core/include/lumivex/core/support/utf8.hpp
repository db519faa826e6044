// Checking and decoding UTF-8 in byte strings that come from the environment
// or the file system, where any bytes may appear.
//
// Owns: nothing but pure functions. Depends on: the standard library only.
// Thread safety: pure functions.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace lumivex::core {

struct CodePoint {
  char32_t value;
  size_t length;  // bytes taken
};

// The code point starting at byte i, or nothing when the bytes there are not
// well-formed UTF-8 (overlong forms, surrogates and values above U+10FFFF
// included).
inline std::optional<CodePoint> decode_utf8(std::string_view s, size_t i) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char b0 = byte(i);
  if (b0 < 0x80) return CodePoint{.value = b0, .length = 1};
  size_t length = 0;
  char32_t value = 0;
  char32_t smallest = 0;
  if ((b0 & 0xE0) == 0xC0) {
    length = 2, value = b0 & 0x1F, smallest = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    length = 3, value = b0 & 0x0F, smallest = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    length = 4, value = b0 & 0x07, smallest = 0x10000;
  } else {
    return std::nullopt;
  }
  if (i + length > s.size()) return std::nullopt;
  for (size_t k = 1; k < length; ++k) {
    const unsigned char b = byte(i + k);
    if ((b & 0xC0) != 0x80) return std::nullopt;
    value = (value << 6) | (b & 0x3F);
  }
  if (value < smallest || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
    return std::nullopt;
  }
  return CodePoint{.value = value, .length = length};
}

inline bool is_valid_utf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    const auto cp = decode_utf8(s, i);
    if (!cp) return false;
    i += cp->length;
  }
  return true;
}

}  // namespace lumivex::core
