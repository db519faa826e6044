// The description shared by the kernels that clear one run of a buffer and
// differ only in its element type (nlm_temporal_stats_zero clears floats,
// nlm_mc_pair_zero integers): each keeps its own name and record, and builds
// its description here, so the grid-stride loop and its bounds live once.
//
// Owns: zero_fill_spec. Depends on: the GPU runtime's kernel descriptions and
// launch_shape.hpp's constant helpers. Thread safety: a pure function.
#pragma once

#include <cstdint>
#include <string_view>

#include "lumivex/gpu/kernel.hpp"

namespace lumivex::core::nlmeans::kernels {

// The kernel `name` over one write-only buffer `dst` of `elem` (Float or Int):
// one invocation clears elements i, i + TOTAL_THREADS, ... below LENGTH, i its
// absolute index along x, in workgroups of 256. No shared memory. Before it
// runs: dst holds at least LENGTH elements.
gpu::KernelSpec zero_fill_spec(std::string_view name, gpu::ElemType elem, uint32_t length,
                               uint32_t total_threads);

}  // namespace lumivex::core::nlmeans::kernels
