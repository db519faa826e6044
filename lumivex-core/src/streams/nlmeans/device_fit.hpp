// Whether a stream fits the device it is built on: element indices, workgroup
// counts and the shared memory of its tiled kernels, all known when the
// stream is created, so no launch fails later for them; and the largest
// buffer it binds, which decides how its client reaches buffers
// (streams/stream_sizes.hpp).
//
// Owns: check_stream_fits, stream_frames, largest_binding. Depends on: the GPU
// runtime's device properties, model/nlm_params.hpp, streams/stream_sizes.hpp,
// streams/nlmeans/dispatch.hpp, streams/nlmeans/main_pass_temporal.hpp and
// streams/nlmeans/main_pass_separable.hpp (shapes and kernel specs), the
// motion layout. Thread safety: pure functions.
#pragma once

#include <optional>

#include "lumivex/error.hpp"
#include "lumivex/gpu/types.hpp"
#include "model/nlm_params.hpp"
#include "streams/nlmeans/dispatch.hpp"
#include "streams/stream_sizes.hpp"

namespace lumivex::core::nlmeans {

// The stream's frames as its messages name them.
StreamFrames stream_frames(const FrameShape& shape, const NlmParams& params);

// The largest buffer the stream binds whole: its frame ring (the guide and
// compensated rings are as large), or the motion pair ring where that is
// larger. `reach` as for check_stream_fits.
StreamBuffer largest_binding(const FrameShape& shape, const NlmParams& params, uint64_t alignment,
                             std::optional<uint32_t> reach = std::nullopt);

// Success, or a refusal naming the frame size or the parameter and the
// device's limit. `reach`: how far from the aligned frame the stream
// estimates neighbours (r when not given, 2r for the NL4D machinery).
Result<void> check_stream_fits(const gpu::DeviceProps& props, const FrameShape& shape,
                               const NlmParams& params, std::optional<Depth> output_depth,
                               std::optional<uint32_t> reach = std::nullopt);

}  // namespace lumivex::core::nlmeans
