// The NL4D options of the front end's "base" preset, the ones NL4D runs with
// when a script sets none, as the front end's presets give them (the one
// place they are written): the stream tests start from them, and the front
// end's tests expect a call without arguments to read exactly these.
//
// Owns: base_nl4d_options. Depends on: the plug-in's presets (link
// lumivex_vs_front). Thread safety: a pure function.
#pragma once

#include "lumivex/core/denoiser_options.hpp"
#include "presets.hpp"

namespace lumivex::test {

inline core::Nl4dOptions base_nl4d_options() {
  return vs::kPresets[vs::kBasePreset].nl4d_options();
}

}  // namespace lumivex::test
