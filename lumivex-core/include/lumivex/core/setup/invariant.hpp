// Internal invariants of the engine: the error of one that is broken.
//
// Owns: broken_invariant. Depends on: logging.hpp, lumivex/error.hpp. Thread
// safety: may be called from any thread.
//
// Reserved for states that the engine's own construction rules out (a buffer
// that must exist, an output in the wrong format); everything a caller or the
// device can cause is an ordinary error value instead. Nothing ends the
// process: the engine runs inside the host's.
#pragma once

#include <string_view>

#include "lumivex/error.hpp"

namespace lumivex::core {

// Logs the message that names the invariant at error level and returns it as
// an unrecoverable error. On the frame path the stream and the filter
// instance that meet it fail this and every later frame with it; at creation
// the creation fails with it. Either way the host lives on.
Error broken_invariant(std::string_view message);

}  // namespace lumivex::core
