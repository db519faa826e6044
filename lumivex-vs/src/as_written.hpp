// An argument as a script wrote it, for the texts a script's user reads:
// name=value in the script's own spelling, so a refusal or a warning can be
// matched with the line of the script it is about.
//
// Owns: shown, shown_text, written. Depends on: the standard library and fmt.
// Thread safety: pure functions.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace lumivex::vs {

// Texts longer than this many characters are cut in a message: a script that
// passes a whole file by mistake gets a line, not the file back.
inline constexpr size_t kLongestShownText = 64;

// A number as the host holds it, in its shortest form that reads back the
// same: 15, 0.04, 1e+300, nan. A double is never shown narrowed: the
// engine's 32-bit float of 1e300 is inf, which is not what the script wrote.
std::string shown(double value);
// A 32-bit float (a default of the engine's) in its own shortest form: 0.65,
// never the 0.6499999761581421 of its double.
std::string shown(float value);
std::string shown(int64_t value);
// A switch as the script writes it: 1 or 0.
std::string shown(bool value);

// A text in double quotes, cut after kLongestShownText characters with
// "... (N characters)" after the quote; bytes that are not UTF-8 are shown
// as \xNN.
std::string shown_text(std::string_view text);
// The same without the quotes, for a placeholder that has its own.
std::string shown_unquoted(std::string_view text);

// name=value.
std::string written(std::string_view name, double value);
std::string written(std::string_view name, float value);
std::string written(std::string_view name, int64_t value);
std::string written(std::string_view name, bool value);
std::string written(std::string_view name, std::string_view text);
inline std::string written(std::string_view name, const char* text) {
  return written(name, std::string_view(text));
}
inline std::string written(std::string_view name, const std::string& text) {
  return written(name, std::string_view(text));
}

}  // namespace lumivex::vs
