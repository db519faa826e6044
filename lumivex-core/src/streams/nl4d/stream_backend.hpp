// The facade's NL4D back end: an Nl4dDenoiser behind the Backend interface
// that Denoiser drives.
//
// Owns: make_nl4d_backend and the adapter it returns. Depends on: the stream
// request and the back-end interface (streams/request.hpp), the shared
// read-back (streams/pending.hpp) and streams/nl4d/denoiser.hpp. Thread safety: as
// Backend: one thread at a time; the frames it submits may be waited on by
// any thread.
#pragma once

#include <memory>

#include "lumivex/error.hpp"
#include "lumivex/gpu/client.hpp"
#include "model/nl4d_params.hpp"
#include "streams/request.hpp"

namespace lumivex::core::streams::nl4d {

// Builds the NL4D stream of `request` on `client`; a refusal of the stream is
// an error carrying its message.
Result<std::unique_ptr<Backend>> make_nl4d_backend(gpu::GpuClient client,
                                                   const BackendRequest& request,
                                                   const model::Nl4dParams& params);

}  // namespace lumivex::core::streams::nl4d
