// Internal invariants of the engine: the error of one broken on the frame
// path, and ending the process over one broken where no frame is served.
//
// Owns: broken_invariant and fatal_invariant. Depends on: logging.hpp,
// lumivex/error.hpp. Thread safety: may be called from any thread.
//
// Both are reserved for states that the engine's own construction rules out
// (a buffer that must exist, an output in the wrong format); everything a
// caller or the device can cause is an ordinary error value instead.
#pragma once

#include <string_view>

#include "lumivex/error.hpp"

namespace lumivex::core {

// For code reachable from a frame request, which runs inside the host's
// process: logs the message that names the invariant at error level and
// returns it as an unrecoverable error. The stream and the filter instance
// that meet it fail this and every later frame with it; the host lives on.
Error broken_invariant(std::string_view message);

// Logs the fixed message that names the invariant at critical level and
// aborts. Only for pure host logic that no frame request reaches.
[[noreturn]] void fatal_invariant(std::string_view message);

}  // namespace lumivex::core
