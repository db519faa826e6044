// A failed creation as a script's user reads it. The engine's errors name
// what the engine knows (its kernels, its streams); the script's user needs
// what ran short, for which filter, and what to write instead. The whole
// chain goes to the debug log (target "lumivex_vs::creation") first, so
// nothing the engine said is lost.
//
// Owns: in_script_terms, without_kernel_names, out_of_host_memory_text.
// Depends on: raw_params.hpp, arguments.hpp (the names), params.hpp,
// device_advice.hpp and the engine's errors and machine inventory. Thread safety: may be called
// from any thread.
#pragma once

#include <string>
#include <string_view>

#include "lumivex/core/frame/layout.hpp"
#include "lumivex/core/planar/plane_options.hpp"
#include "lumivex/error.hpp"
#include "params.hpp"
#include "raw_params.hpp"

namespace lumivex::vs {

// The error of a planar denoiser that could not be built for a clip of
// `layout`, for the script: no accelerator serving the device gets what this
// machine has and what to write; running out of memory says which memory,
// while doing what, and what would need less; a frame too small gets the
// smallest clip the filter takes; kernel names are left to the debug log.
Error in_script_terms(const Error& error, const RawParams& raw, const core::PlaneOptions& options,
                      const core::FrameLayout& layout, FilterKind kind);

// The text with every kernel's name ("kernel gpu_copy", a bare
// "nlm_finish") replaced by "a kernel": a name says nothing a script can act
// on, and the debug log keeps it.
std::string without_kernel_names(std::string_view text);

// An allocation that failed in the plug-in's own code while a filter was
// created (nothing else is known about it).
std::string out_of_host_memory_text(std::string_view filter);

}  // namespace lumivex::vs
