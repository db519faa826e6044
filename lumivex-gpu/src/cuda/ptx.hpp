// Checks that a compiled blob is PTX text for a given kernel before the
// driver sees it: a cache entry from another kernel, a truncated file or a
// binary must come back as an error, never reach the JIT.
//
// Owns: nothing. Depends on: types.hpp. Thread safety: pure function.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "lumivex/gpu/types.hpp"

namespace lumivex::gpu::cuda {

// The blob as a NUL-terminated string, when it is text that opens with a PTX
// header (.version, after comments) and declares `.entry <name>(`.
GpuResult<std::string> ptx_for_kernel(std::span<const std::byte> blob, std::string_view name);

}  // namespace lumivex::gpu::cuda
