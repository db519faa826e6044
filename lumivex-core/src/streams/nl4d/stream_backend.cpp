/*
 * Puts an Nl4dDenoiser behind the Backend interface: the adapter owns the stream and forwards each
 * call to it. The calls that yield a frame also convert the denoiser's pending value to the
 * interface's PendingPtr. The factory builds the stream first, reports its kernels with the time
 * taken, and only then makes the adapter, so a refused stream returns its error before an adapter
 * exists.
 */
#include "streams/nl4d/stream_backend.hpp"

#include <chrono>
#include <utility>

#include "setup/kernel_report.hpp"
#include "streams/nl4d/denoiser.hpp"
#include "streams/pending.hpp"

namespace lumivex::core::streams::nl4d {
namespace {

class Nl4dBackend final : public Backend {
 public:
  explicit Nl4dBackend(std::unique_ptr<Nl4dDenoiser> stream) : stream_(std::move(stream)) {}

  Result<void> push_frame_wire(std::span<const PlaneView> planes,
                               core::settings::Depth depth) override {
    return stream_->push_frame_wire(planes, depth);
  }

  Result<std::optional<PendingPtr>> denoise_submit() override {
    return streams::submitted_frame(stream_->denoise_submit());
  }

  Result<void> flush(const FrameSink& sink) override { return stream_->flush(sink); }

  void reset_stream() override { stream_->reset_stream(); }

  Result<PendingPtr> render(const FrameRequest& request, const FrameSupply& supply,
                            const FinishedSink& finished) override {
    return streams::pending_frame(stream_->render(request, supply, finished));
  }

  uint64_t passes_run() const override { return stream_->passes(); }
  void set_primed() override { stream_->set_skip_priming(); }

  void begin_compiles() override { stream_->services().client().begin_compiles(); }

 private:
  std::unique_ptr<Nl4dDenoiser> stream_;
};

}  // namespace

Result<std::unique_ptr<Backend>> make_nl4d_backend(gpu::GpuClient client,
                                                   const BackendRequest& request,
                                                   const model::Nl4dParams& params) {
  const auto start = std::chrono::steady_clock::now();
  // Made before client is moved from below, and alive until the function returns, so it spans both
  // the build and the kernel report.
  const CompileAnnouncement announce(client);
  auto stream = Nl4dDenoiser::with_output_format(std::move(client), params, request.width,
                                                 request.height, request.output_depth);
  if (!stream) return std::unexpected(stream.error());
  // The client now belongs to the stream, so it is reached through the stream's services.
  report_stream_kernels((*stream)->services().client(), std::chrono::steady_clock::now() - start);
  return std::unique_ptr<Backend>(std::make_unique<Nl4dBackend>(std::move(*stream)));
}

}  // namespace lumivex::core::streams::nl4d
