// ASCII case folding for the texts users type (arguments, keywords of the
// environment), which are matched ignoring case; bytes outside A-Z stay as
// they are.
//
// Owns: nothing but pure functions. Depends on: the standard library only.
// Thread safety: pure functions.
#pragma once

#include <string>
#include <string_view>

namespace lumivex::core {

inline char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

inline std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

inline bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

}  // namespace lumivex::core
