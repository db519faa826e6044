/*
 * Formats argument values for messages. Numbers go straight through fmt, while text first passes
 * through cut, which bounds its length and makes undecodable bytes visible. Each written overload
 * then puts the name and an equals sign before what shown or shown_text returns.
 */
#include "as_written.hpp"

#include <fmt/format.h>

#include "lumivex/core/support/utf8.hpp"

namespace lumivex::vs {
namespace {

struct Cut {
  std::string text;
  size_t characters = 0;
  bool cut = false;
};

// The first kLongestShownText characters, invalid bytes as \xNN (each one a
// character), and how many characters the whole text has.
Cut cut(std::string_view text) {
  Cut out;
  for (size_t i = 0; i < text.size();) {
    const auto cp = core::decode_utf8(text, i);
    // A byte that does not decode is stepped over alone, so decoding resumes at the very next
    // byte.
    const size_t length = cp ? cp->length : 1;
    if (out.characters < kLongestShownText) {
      if (cp) {
        out.text.append(text.substr(i, length));
      } else {
        out.text += fmt::format("\\x{:02x}", static_cast<unsigned char>(text[i]));
      }
    }
    // Counting goes on past the limit although nothing more is appended, because the message
    // reports the full length: 70 characters leave 64 in text and 70 here.
    ++out.characters;
    i += length;
  }
  out.cut = out.characters > kLongestShownText;
  return out;
}

}  // namespace

std::string shown(double value) { return fmt::format("{}", value); }
std::string shown(float value) { return fmt::format("{}", value); }
std::string shown(int64_t value) { return fmt::format("{}", value); }
std::string shown(bool value) { return value ? "1" : "0"; }

std::string shown_unquoted(std::string_view text) {
  Cut c = cut(text);
  // A member of a local is copied by a plain return, hence the explicit move.
  if (!c.cut) return std::move(c.text);
  return fmt::format("{}... ({} characters)", c.text, c.characters);
}

std::string shown_text(std::string_view text) {
  Cut c = cut(text);
  if (!c.cut) return fmt::format("\"{}\"", c.text);
  return fmt::format("\"{}...\" ({} characters)", c.text, c.characters);
}

std::string written(std::string_view name, double value) {
  return fmt::format("{}={}", name, shown(value));
}
std::string written(std::string_view name, float value) {
  return fmt::format("{}={}", name, shown(value));
}
std::string written(std::string_view name, int64_t value) {
  return fmt::format("{}={}", name, shown(value));
}
std::string written(std::string_view name, bool value) {
  return fmt::format("{}={}", name, shown(value));
}
std::string written(std::string_view name, std::string_view text) {
  return fmt::format("{}={}", name, shown_text(text));
}

}  // namespace lumivex::vs
