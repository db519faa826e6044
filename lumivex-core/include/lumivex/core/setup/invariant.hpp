// Ending the process when an internal invariant of the engine is violated.
//
// Owns: fatal_invariant. Depends on: logging.hpp. Thread safety: may be called
// from any thread; it does not return.
//
// Reserved for states that the engine's own construction rules out (a buffer
// that must exist, an output in the wrong format); everything a caller or the
// device can cause is an error value instead.
#pragma once

#include <string_view>

namespace lumivex::core {

// Logs the fixed message that names the invariant at critical level and
// aborts.
[[noreturn]] void fatal_invariant(std::string_view message);

}  // namespace lumivex::core
