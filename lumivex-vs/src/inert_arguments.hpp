// Arguments a script gave that cannot act in the configuration it gave: a
// chroma setting when only luma is denoised, a factor of the noise map with
// the map off or nothing measured to build it from, a value every plane
// overrides, a preset whose every setting is given. Such a call is refused,
// naming both arguments and what to change; where the filters have always
// taken the call and said how they treat it (a per-plane value with
// channel_mode="yuv", whose one stream takes none), it runs and a warning
// says why the argument does nothing.
//
// Owns: refuse_inert_arguments, inert_argument_warnings. Depends on:
// raw_params.hpp, params.hpp and the engine's plane options. Thread safety:
// pure functions.
#pragma once

#include <string>
#include <vector>

#include "lumivex/core/planar/plane_options.hpp"
#include "lumivex/error.hpp"
#include "params.hpp"
#include "raw_params.hpp"

namespace lumivex::vs {

// The first argument of `raw` that cannot act with `options` (built from
// it), as a refusal; success when every given argument can act or only
// warrants a warning.
Result<void> refuse_inert_arguments(const RawParams& raw, FilterKind kind,
                                    const core::PlaneOptions& options);

// The warnings for the arguments that do nothing but are taken, in argument
// order.
std::vector<std::string> inert_argument_warnings(const RawParams& raw, FilterKind kind,
                                                 const core::PlaneOptions& options);

}  // namespace lumivex::vs
