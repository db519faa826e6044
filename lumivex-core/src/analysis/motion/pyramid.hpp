// The pyramid build pass: the luma pyramid of one ring slot, level 0 the
// slot's lane 0 and each further level the 2x2 mean of the one below, queued
// as one extraction and one downscale per level in level order.
//
// Owns: PyramidBuild and run_pyramid_build. Depends on: the motion launcher,
// the motion layout and the stream's motion kernels. Thread safety:
// queues on the caller's launcher, one thread at a time.
#pragma once

#include <cstdint>

#include "analysis/motion/kernel_set.hpp"
#include "analysis/motion/layout.hpp"
#include "kernels/motion/launcher.hpp"
#include "lumivex/error.hpp"
#include "lumivex/gpu/client.hpp"

namespace lumivex::core::analysis::motion {

struct PyramidBuild {
  uint32_t width = 0;   // the frame, level 0
  uint32_t height = 0;  //
  uint32_t slots = 1;   // slots of the ring and of the pyramid
  uint32_t slot = 0;    // the ring slot whose pyramid is built
  uint32_t lanes = 1;   // lanes of the ring's pixel vectors
};

// Writes the ctx.pyramid_levels planes of pyramid slot `slot` and nothing
// else; `source` is the whole ring, `pyramid` laid out as
// pyramid_slot_byte_offset says with ctx's alignment; `pyramid_kernels` were
// described for ctx and the build's frame.
Result<void> run_pyramid_build(kernels::motion::MotionLauncher& launcher,
                               const PyramidKernels& pyramid_kernels, const MotionCtx& ctx,
                               const PyramidBuild& build, const gpu::GpuBuffer& source,
                               const gpu::GpuBuffer& pyramid);

}  // namespace lumivex::core::analysis::motion
