// Whether a stream's motion stages fit its device: the block grids of the
// block-matching, chain and clearing launches within the device's workgroup
// counts, so that no motion launch fails for a reason known at creation. The
// pair ring's size counts among the stream's bindings, which its client
// reaches in whatever form the largest of them needs.
//
// Owns: check_motion_fits. Depends on: the GPU runtime's device properties,
// streams/nlmeans/dispatch.hpp (model::FrameShape) and the motion layout. Thread safety: a
// pure function.
#pragma once

#include "analysis/motion/buffers.hpp"
#include "lumivex/error.hpp"
#include "lumivex/gpu/types.hpp"
#include "model/frame_shape.hpp"

namespace lumivex::core::analysis::motion {

// Success, or a refusal naming the frame size, the grid and the limit.
Result<void> check_motion_fits(const gpu::DeviceProps& props, const model::FrameShape& shape,
                               const MotionLayout& layout);

}  // namespace lumivex::core::analysis::motion
