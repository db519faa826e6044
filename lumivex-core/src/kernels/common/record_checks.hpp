// Record checks that several NL-means kernel descriptions make in the same
// words: a frame of at least one pixel and a workgroup of at least one thread
// (the tiled separable kernels, whose records carry their block shape), and
// the lanes a record sums against the vector width (the temporal statistics).
//
// Owns: these checks. Depends on: the GPU runtime's value types and
// launch_shape.hpp's record_fault only; nothing of a particular kernel.
// Thread safety: pure functions.
#pragma once

#include <cstdint>
#include <string_view>

#include "lumivex/gpu/types.hpp"

namespace lumivex::core::kernels {

// A fault naming the kernel when the frame has no pixel.
gpu::GpuResult<void> check_nonempty(std::string_view kernel, uint32_t width, uint32_t height);

// A fault naming the kernel when the block has no thread.
gpu::GpuResult<void> check_block(std::string_view kernel, uint32_t block_x, uint32_t block_y);

// check_size (launch_shape.hpp), then a fault naming the kernel when
// stored_ch, the lanes summed, differs from the vector width n.
gpu::GpuResult<void> check_stored_lanes(std::string_view kernel, uint64_t n, uint32_t width,
                                        uint32_t height, uint32_t stored_ch);

// Both of the above, the frame first, as the tiled kernels check them.
gpu::GpuResult<void> check_tiled_frame(std::string_view kernel, uint32_t width, uint32_t height,
                                       uint32_t block_x, uint32_t block_y);

}  // namespace lumivex::core::kernels
