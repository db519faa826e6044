// Whether a stream fits the device it is built on: element indices, binding
// ranges, workgroup counts and the shared memory of its tiled kernels, all
// known when the stream is created, so no launch fails later for them.
//
// Owns: check_stream_fits. Depends on: the GPU runtime's device properties,
// model/nlm_params.hpp, streams/nlmeans/dispatch.hpp, streams/nlmeans/main_pass_temporal.hpp and
// streams/nlmeans/main_pass_separable.hpp (shapes and kernel specs).
// Thread safety: a pure function.
#pragma once

#include <optional>

#include "lumivex/error.hpp"
#include "lumivex/gpu/types.hpp"
#include "model/nlm_params.hpp"
#include "streams/nlmeans/dispatch.hpp"

namespace lumivex::core::nlmeans {

// Success, or a refusal naming the frame size or the parameter and the
// device's limit.
Result<void> check_stream_fits(const gpu::DeviceProps& props, const FrameShape& shape,
                               const NlmParams& params, std::optional<Depth> output_depth);

}  // namespace lumivex::core::nlmeans
