// The common start of the description of an exact kernel over a frame of
// pixel vectors (nlm_accumulate, nlm_finish, the distance kernels): its name,
// its workgroup shape, `exact` set, and LANES, WIDTH and HEIGHT as its first
// compile-time values, in this order, since the order enters the kernel key.
//
// Owns: exact_frame_spec. Depends on: the GPU runtime's kernel descriptions
// and launch_shape.hpp's constant helpers; on no kernel. Thread safety: a
// pure function.
#pragma once

#include <cstdint>
#include <string>

#include "lumivex/gpu/kernel.hpp"

namespace lumivex::core::kernels {

// The caller has checked the record (n among 1, 2 and 4, a frame of at least
// one pixel) and adds its buffers, scalars, further compile-time values,
// includes and body.
gpu::KernelSpec exact_frame_spec(std::string name, gpu::GroupDims group, uint64_t n, uint32_t width,
                                 uint32_t height);

}  // namespace lumivex::core::kernels
