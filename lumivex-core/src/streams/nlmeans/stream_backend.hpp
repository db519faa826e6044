// The facade's NL-means back end: an NlmDenoiser behind the Backend interface
// that Denoiser drives.
//
// Owns: make_nlm_backend and the adapter it returns, and the facade's form of
// a submitted frame, which the NL4D back end shares. Depends on: backend.hpp
// (the facade's back-end interface) and streams/nlmeans/denoiser.hpp. Thread safety:
// as Backend: one thread at a time; the frames it submits may be waited on by
// any thread.
#pragma once

#include <memory>
#include <optional>

#include "streams/request.hpp"
#include "lumivex/error.hpp"
#include "lumivex/gpu/client.hpp"
#include "model/nlm_params.hpp"
#include "streams/nlmeans/pending.hpp"

namespace lumivex::core::nlmeans {

// A stream's submission as the facade holds it: none, or the read-back in
// flight behind the facade's interface.
Result<std::optional<PendingPtr>> submitted_frame(Result<std::optional<Pending>> submitted);

// Builds the NL-means stream of `request` on `client`; a refusal of the stream
// (a limit of the device) is an error.
Result<std::unique_ptr<Backend>> make_nlm_backend(gpu::GpuClient client,
                                                  const BackendRequest& request,
                                                  const NlmParams& params);

}  // namespace lumivex::core::nlmeans
