/*
 * Makes text fit for C strings: the three bytes a, NUL, b become four, with a backslash and 0 in
 * the middle.
 */
#include "host_text.hpp"

namespace lumivex::vs {

std::string host_text(std::string_view message) {
  std::string out;
  out.reserve(message.size());
  for (const char c : message) {
    if (c == '\0') {
      out += "\\0";
    } else {
      out += c;
    }
  }
  return out;
}

std::string creation_error_text(std::string_view filter, std::string_view message) {
  std::string text = "Error in Filter::create() of ";
  text += filter;
  text += ": ";
  text += message;
  // Escaping last covers both arguments.
  return host_text(text);
}

}  // namespace lumivex::vs
