// The compile an optimised copy's worker runs (cache/copy_worker.hpp): this
// build's Vulkan compiler, set up and then run at its optimised level on a
// compile thread of the configured stack, waited for at most ten minutes.
// The helper program hands it to its worker, so the cache names no compiler.
//
// Owns: nothing. Depends on: kernel_build.hpp, compile_thread.hpp, the
// Vulkan compiler (codegen/glsl.hpp), copy_worker.hpp (the interface).
// Thread safety: for the helper's worker process; the compiler it runs is the
// process's one.
#pragma once

#include "cache/copy_worker.hpp"

namespace lumivex::gpu::compile {

cache::CopyCompiler vulkan_copy_compiler();

}  // namespace lumivex::gpu::compile
