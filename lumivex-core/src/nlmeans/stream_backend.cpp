/*
 * Adapts NlmDenoiser to the Backend interface, so callers can push frames, submit and flush
 * without knowing the algorithm. Submitted work comes back wrapped as a PendingFrame, and errors
 * pass through as Result values, except that a push can only store its error for later.
 */
#include "nlmeans/stream_backend.hpp"

#include <utility>

#include "nlmeans/denoiser.hpp"

namespace lumivex::core::nlmeans {
namespace {

class NlmPendingFrame final : public PendingFrame {
 public:
  explicit NlmPendingFrame(Pending pending) : pending_(std::move(pending)) {}
  // Waiting consumes pending_, so call this once per frame.
  Result<FrameOutput> wait() override { return std::move(pending_).wait(); }

 private:
  Pending pending_;
};

// The facade's push reports nothing, so a failed per-frame device stage is
// kept and returned by the next submission or flush, which poisons the
// Denoiser; until a reset the stream takes no further work.
class NlmBackend final : public Backend {
 public:
  explicit NlmBackend(std::unique_ptr<NlmDenoiser> stream) : stream_(std::move(stream)) {}

  BackendAlgorithm algorithm() const override { return BackendAlgorithm::Nlmeans; }

  void push_frame_wire(std::span<const PlaneView> planes, Depth depth) override {
    // Frames pushed after a failure are dropped, which also keeps the first error from being
    // overwritten.
    if (failed_) return;
    if (auto ok = stream_->push_frame_wire(planes, depth); !ok) failed_ = ok.error();
  }

  Result<std::optional<PendingPtr>> denoise_submit() override {
    if (failed_) return std::unexpected(*failed_);
    auto submitted = stream_->denoise_submit();
    if (!submitted) return std::unexpected(submitted.error());
    // An empty optional means success with no frame to wait for, distinct from the error above.
    if (!*submitted) return std::optional<PendingPtr>();
    return std::optional<PendingPtr>(std::make_unique<NlmPendingFrame>(std::move(**submitted)));
  }

  Result<void> flush(const FrameSink& sink) override {
    if (failed_) return std::unexpected(*failed_);
    return stream_->flush(sink);
  }

  void reset_stream() override {
    // Both steps are needed: with failed_ still set, pushes would go on being ignored even on a
    // fresh stream.
    failed_.reset();
    stream_->reset_stream_state();
  }

 private:
  std::unique_ptr<NlmDenoiser> stream_;
  // Empty until a push fails; only reset_stream clears it.
  std::optional<Error> failed_;
};

}  // namespace

Result<std::unique_ptr<Backend>> make_nlm_backend(gpu::GpuClient client,
                                                  const BackendRequest& request,
                                                  const NlmParams& params) {
  // The client is moved into the denoiser; if creation fails, its error is returned and no backend
  // is made.
  auto stream = NlmDenoiser::with_output_format(std::move(client), params, request.width,
                                                request.height, request.output_depth);
  if (!stream) return std::unexpected(stream.error());
  return std::unique_ptr<Backend>(std::make_unique<NlmBackend>(std::move(*stream)));
}

}  // namespace lumivex::core::nlmeans
