/*
 * Adapts an NL-means stream to the interface the facade drives, and builds that stream. Calls are
 * forwarded to the one stream the adapter owns, and the frames that come back are rewrapped as the
 * interface's pending pointers. The factory creates the stream first, reports its kernels with the
 * time taken, and only then wraps it, so a failed creation yields an error and no adapter.
 */
#include "streams/nlmeans/stream_backend.hpp"

#include <chrono>
#include <utility>

#include "setup/kernel_report.hpp"
#include "streams/nlmeans/denoiser.hpp"

namespace lumivex::core::streams::nlmeans {
namespace {

// Dereferences `stream_` without a check, so it must be constructed with a non-null stream.
class NlmBackend final : public Backend {
 public:
  explicit NlmBackend(std::unique_ptr<NlmDenoiser> stream) : stream_(std::move(stream)) {}

  Result<void> push_frame_wire(std::span<const PlaneView> planes,
                               core::settings::Depth depth) override {
    return stream_->push_frame_wire(planes, depth);
  }

  Result<std::optional<PendingPtr>> denoise_submit() override {
    return submitted_frame(stream_->denoise_submit());
  }

  Result<void> flush(const FrameSink& sink) override { return stream_->flush(sink); }

  void reset_stream() override { stream_->reset_stream_state(); }

  // The finished sink is ignored: the one frame asked for is the return value.
  Result<PendingPtr> render(const FrameRequest& request, const FrameSupply& supply,
                            const FinishedSink&) override {
    return pending_frame(stream_->render(request, supply));
  }

  // Each output is one main pass over a full window: there are no lead-in
  // passes for a primed window to skip, so nothing is counted or marked.
  uint64_t passes_run() const override { return 0; }
  void set_primed() override {}

  void begin_compiles() override { stream_->client().begin_compiles(); }

 private:
  std::unique_ptr<NlmDenoiser> stream_;
};

}  // namespace

Result<std::unique_ptr<Backend>> make_nlm_backend(gpu::GpuClient client,
                                                  const BackendRequest& request,
                                                  const model::NlmParams& params) {
  const auto start = std::chrono::steady_clock::now();
  // Has to be built before `client` is moved into the stream below.
  const CompileAnnouncement announce(client);
  auto stream = NlmDenoiser::with_output_format(std::move(client), params, request.width,
                                                request.height, request.output_depth);
  if (!stream) return std::unexpected(stream.error());
  // The parameter has been moved from, so the client is fetched back from the stream.
  report_stream_kernels((*stream)->client(), std::chrono::steady_clock::now() - start);
  return std::unique_ptr<Backend>(std::make_unique<NlmBackend>(std::move(*stream)));
}

}  // namespace lumivex::core::streams::nlmeans
