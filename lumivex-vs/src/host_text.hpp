// Texts handed to the host: the host takes C strings, so a NUL inside a
// message would cut it short.
//
// Owns: host_text and creation_error_text. Depends on: the standard library.
// Thread safety: pure functions.
#pragma once

#include <string>
#include <string_view>

namespace lumivex::vs {

// Every NUL character becomes the two characters backslash and "0".
std::string host_text(std::string_view message);

// "Error in Filter::create() of <filter>: <message>", NULs replaced.
std::string creation_error_text(std::string_view filter, std::string_view message);

}  // namespace lumivex::vs
