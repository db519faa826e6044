// Arguments a script gave that cannot act in the configuration it gave: a
// chroma setting when only luma is denoised, a factor of the noise map with
// the map off or nothing measured to build it from, a value every plane
// overrides, a preset whose every setting is given. Where the script clearly
// expects an effect it would not get, the call is refused, naming both
// arguments and what to change. Where the argument only repeats or turns off
// what the call leaves off already (noise_map=0 with sigma, a factor at its
// neutral value, motion_compensation=0 on a spatial call, a preset whose
// settings are all given, an empty prefilter), or where the filters have
// always taken the call (a per-plane value with channel_mode="yuv"), it runs
// and one warning says why the argument does nothing. So does the fast
// variant without a strength, whose default leaves a noisy clip as it is.
//
// Owns: refuse_inert_arguments, inert_argument_warnings. Depends on:
// raw_params.hpp, arguments.hpp (the names), params.hpp and the engine's
// plane options. Thread safety: pure functions.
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

// The warnings for the arguments that do nothing but are taken, each
// "<filter>: <text>", in argument order.
std::vector<std::string> inert_argument_warnings(const RawParams& raw, FilterKind kind,
                                                 const core::PlaneOptions& options);

}  // namespace lumivex::vs
