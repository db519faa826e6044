// The facade's NL-means back end: an NlmDenoiser behind the Backend interface
// that Denoiser drives.
//
// Owns: make_nlm_backend and the adapter it returns. Depends on: the stream
// request and the back-end interface (streams/request.hpp), the shared
// read-back (streams/pending.hpp) and streams/nlmeans/denoiser.hpp. Thread safety:
// as Backend: one thread at a time; the frames it submits may be waited on by
// any thread.
#pragma once

#include <memory>
#include <optional>

#include "lumivex/error.hpp"
#include "lumivex/gpu/client.hpp"
#include "model/nlm_params.hpp"
#include "streams/pending.hpp"
#include "streams/request.hpp"

namespace lumivex::core::streams::nlmeans {

// Builds the NL-means stream of `request` on `client`; a refusal of the stream
// (a limit of the device) is an error.
Result<std::unique_ptr<Backend>> make_nlm_backend(gpu::GpuClient client,
                                                  const BackendRequest& request,
                                                  const model::NlmParams& params);

}  // namespace lumivex::core::streams::nlmeans
