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
#include "streams/services.hpp"
#include "streams/stream_sizes.hpp"

namespace lumivex::core::streams::nlmeans {

using streams::largest_binding;
using streams::stream_frames;

// Success, or a refusal naming the frame size or the parameter and the
// device's limit: the services' fits (streams/services.hpp), then the
// shared memory of the main pass's tiled kernels. `reach`: how far from the
// aligned frame the stream estimates neighbours (r when not given).
Result<void> check_stream_fits(const gpu::DeviceProps& props, const model::FrameShape& shape,
                               const model::NlmParams& params,
                               std::optional<core::settings::Depth> output_depth,
                               std::optional<uint32_t> reach = std::nullopt);

}  // namespace lumivex::core::streams::nlmeans
