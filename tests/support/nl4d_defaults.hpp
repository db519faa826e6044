// The NL4D options of the "base" preset, the ones NL4D runs with when a script
// sets none, as the engine's presets give them (the one place they are
// written): the stream tests start from them, and the front end's tests
// expect a call without arguments to read exactly these.
//
// Owns: base_nl4d_options. Depends on: the engine's NL4D presets only.
// Thread safety: a pure function.
#pragma once

#include "lumivex/core/denoiser_options.hpp"
#include "lumivex/core/nl4d_presets.hpp"

namespace lumivex::test {

inline core::Nl4dOptions base_nl4d_options() {
  return core::kNl4dPresets[core::kBaseNl4dPreset].options();
}

}  // namespace lumivex::test
