#include "lumivex/core/facade/denoiser.hpp"

#include <fmt/format.h>

#include <limits>

#include "facade/backend_factory.hpp"
#include "lumivex/core/setup/invariant.hpp"
#include "lumivex/core/support/overloaded.hpp"
#include "streams/nl4d/options.hpp"
#include "streams/nlmeans/strength.hpp"

namespace lumivex::core {
namespace {

constexpr uint32_t kMinDimension = 3;

// An NL-means stream's parameters, or the first refusal that needs no device
// after its rules: the smallest frame the noise estimate reads, then the
// weight normalisers.
Result<streams::BackendParams> nlmeans_params(const model::NlmParams& nlm, uint32_t width,
                                              uint32_t height) {
  if (auto valid = validate_dimensions(width, height); !valid) {
    return std::unexpected(valid.error());
  }
  if (auto valid = streams::nlmeans::check_weight_normalisers(nlm); !valid) {
    return std::unexpected(valid.error());
  }
  return streams::BackendParams{nlm};
}

// An NL4D stream's parameters, or the first refusal that needs no device
// after the NL-means rules of its options' record: its window and scale, its
// own rules and its own smallest frame, which says more to the user of a tiny
// clip than the general one that follows, the weight normalisers of that
// record (a fixed sigma too small for an f32 normaliser was refused so from
// the start, though the stream no longer carries the record), and the
// smallest frame the noise estimate reads.
Result<streams::BackendParams> nl4d_params(const model::NlmParams& nlm, const Nl4dOptions& options,
                                           uint32_t width, uint32_t height) {
  auto assembled = streams::nl4d::assemble_nl4d_params(nlm, options);
  if (!assembled) return std::unexpected(assembled.error());
  if (auto valid = streams::nl4d::check_nl4d_request(*assembled, width, height); !valid) {
    return std::unexpected(valid.error());
  }
  if (auto valid = streams::nlmeans::check_weight_normalisers(nlm); !valid) {
    return std::unexpected(valid.error());
  }
  if (auto valid = validate_dimensions(width, height); !valid) {
    return std::unexpected(valid.error());
  }
  return streams::BackendParams{*assembled};
}

// The stream's parameters, or the first refusal that needs no device: the
// NL-means rules of the options' record, then the filter's own.
Result<streams::BackendParams> checked_params(uint32_t width, uint32_t height,
                                              const DenoiserOptions& options) {
  const model::NlmParams nlm = options.to_nlm_params();
  if (auto valid = nlm.validate(); !valid) return std::unexpected(valid.error());
  return std::visit(Overloaded{
                        [&](const NlmeansOptions&) { return nlmeans_params(nlm, width, height); },
                        [&](const NlmeansHqOptions&) { return nlmeans_params(nlm, width, height); },
                        [&](const Nl4dOptions& o) { return nl4d_params(nlm, o, width, height); },
                    },
                    options.algorithm);
}

// The window of the stream the parameters build, one branch per back end, so
// a new back end does not compile until it says its span and its priming.
// NL-means outputs the window's centre, r frames behind the newest, and a
// clip edge repeats its edge frame; NL4D finishes a frame once the passes
// centred up to r frames after it have run, 2r behind the newest, shifts its
// window inside the clip at an edge, and a primed window skips its lead-in
// passes.
StreamWindow stream_window(const streams::BackendParams& params) {
  return std::visit(
      Overloaded{
          [](const model::NlmParams& nlm) {
            const size_t r = nlm.temporal_radius;
            return StreamWindow{.span = {.behind = r, .ahead = r, .edges = EdgePadding::Repeat},
                                .marks_priming = false};
          },
          [](const model::Nl4dParams& nl4d) {
            const size_t r = nl4d.temporal_radius;
            return StreamWindow{
                .span = {.behind = 2 * r, .ahead = 2 * r, .edges = EdgePadding::Shifted},
                .marks_priming = true};
          },
      },
      params);
}

}  // namespace

Result<void> validate_dimensions(uint32_t width, uint32_t height) {
  if (width < kMinDimension || height < kMinDimension) {
    return fail(fmt::format(
        "frame dimensions {}x{} are below the supported minimum of {}x{}, because the noise "
        "estimate needs at least one interior pixel",
        width, height, kMinDimension, kMinDimension));
  }
  return {};
}

DenoiserResult<void> Denoiser::check(uint32_t width, uint32_t height,
                                     const DenoiserOptions& options) {
  if (auto params = checked_params(width, height, options); !params) {
    return denoiser_fail(DenoiserError::other(params.error()));
  }
  return {};
}

Denoiser::Denoiser(std::unique_ptr<Backend> backend, StreamWindow window, uint32_t width,
                   uint32_t height, uint32_t temporal_radius, Accelerator accelerator,
                   std::optional<Depth> output_depth)
    : backend_(std::move(backend)),
      window_(window),
      width_(width),
      height_(height),
      temporal_radius_(temporal_radius),
      accelerator_(accelerator),
      output_depth_(output_depth) {}

DenoiserResult<Denoiser> Denoiser::create(std::span<const Accelerator> accelerators,
                                          const Device& device, uint32_t width, uint32_t height,
                                          const DenoiserOptions& options) {
  return create(accelerators, device, width, height, options, real_backend_factory());
}

DenoiserResult<Denoiser> Denoiser::create(std::span<const Accelerator> accelerators,
                                          const Device& device, uint32_t width, uint32_t height,
                                          const DenoiserOptions& options,
                                          const BackendFactory& factory) {
  // Probing comes before any option is looked at.
  const std::optional<Accelerator> accelerator = factory.choose_accelerator(accelerators, device);
  if (!accelerator) return denoiser_fail(DenoiserError::no_accelerator_available());

  auto params = checked_params(width, height, options);
  if (!params) return denoiser_fail(DenoiserError::other(params.error()));
  const model::NlmParams nlm = options.to_nlm_params();

  const streams::BackendRequest request{.accelerator = *accelerator,
                                        .device = device,
                                        .width = width,
                                        .height = height,
                                        .output_depth = options.output_depth,
                                        .device_queue = options.device_queue};
  auto backend = factory.build(request, *params);
  if (!backend) return denoiser_fail(DenoiserError::other(backend.error()));
  if (*backend == nullptr) {
    return denoiser_fail(DenoiserError::other(
        broken_invariant("a back-end factory returns a back end or an error")));
  }
  return Denoiser(std::move(*backend), stream_window(*params), width, height, nlm.temporal_radius,
                  *accelerator, options.output_depth);
}

void Denoiser::count_push() {
  if (pushed_ != std::numeric_limits<uint32_t>::max()) ++pushed_;
}

DenoiserError Denoiser::fail_stream(Error error) {
  poisoned_ = true;
  if (error.is_unrecoverable() && !broken_) broken_ = error;
  return DenoiserError::other(std::move(error));
}

std::optional<DenoiserError> Denoiser::refusal() const {
  if (broken_) return DenoiserError::other(*broken_);
  if (poisoned_) return DenoiserError::poisoned();
  return std::nullopt;
}

DenoiserResult<void> Denoiser::push_frame_wire(std::span<const PlaneView> planes, Depth depth) {
  if (auto refused = refusal()) return denoiser_fail(std::move(*refused));
  // While the window fills no output can be waiting; afterwards at most one
  // may wait, so a caller that collects after each push is never refused.
  if (pushed_ > temporal_radius_ && pending_.size() >= kQueueLimit) {
    return denoiser_fail(DenoiserError::queue_full());
  }
  if (auto pushed = backend_->push_frame_wire(planes, depth); !pushed) {
    return denoiser_fail(fail_stream(pushed.error()));
  }
  auto submitted = backend_->denoise_submit();
  if (!submitted) return denoiser_fail(fail_stream(submitted.error()));
  if (submitted->has_value()) {
    if (**submitted == nullptr) {
      return denoiser_fail(
          fail_stream(broken_invariant("a submitted frame carries its read-back")));
    }
    pending_.push_back(std::move(**submitted));
  }
  count_push();
  return {};
}

DenoiserResult<void> Denoiser::push_frame_wire_priming(std::span<const PlaneView> planes,
                                                       Depth depth) {
  if (auto refused = refusal()) return denoiser_fail(std::move(*refused));
  if (pushed_ == 0 && window_.marks_priming && backend_->passes_run() == 0) {
    backend_->set_primed();
  }
  if (auto pushed = backend_->push_frame_wire(planes, depth); !pushed) {
    return denoiser_fail(fail_stream(pushed.error()));
  }
  count_push();
  return {};
}

DenoiserResult<std::optional<FrameOutput>> Denoiser::recv_frame_inner() {
  if (pending_.empty()) return std::optional<FrameOutput>();
  PendingPtr oldest = std::move(pending_.front());
  pending_.pop_front();
  auto output = oldest->wait();
  if (!output) return denoiser_fail(DenoiserError::other(output.error()));
  return std::optional<FrameOutput>(std::move(*output));
}

DenoiserResult<std::optional<FrameOutput>> Denoiser::recv_frame() {
  if (auto refused = refusal()) return denoiser_fail(std::move(*refused));
  auto output = recv_frame_inner();
  if (!output) note_failure(output.error());
  return output;
}

DenoiserResult<void> Denoiser::flush(const FrameSink& sink) {
  if (auto refused = refusal()) return denoiser_fail(std::move(*refused));
  auto done = flush_inner(sink);
  if (!done) note_failure(done.error());
  return done;
}

void Denoiser::note_failure(const DenoiserError& error) {
  poisoned_ = true;
  if (const Error* carried = error.carried(); carried != nullptr && carried->is_unrecoverable()) {
    if (!broken_) broken_ = *carried;
  }
}

DenoiserResult<void> Denoiser::flush_inner(const FrameSink& sink) {
  while (!pending_.empty()) {
    auto output = recv_frame_inner();
    if (!output) return denoiser_fail(output.error());
    sink(std::move(**output));
  }
  if (auto done = backend_->flush(sink); !done) {
    return denoiser_fail(DenoiserError::other(done.error()));
  }
  pushed_ = 0;
  return {};
}

void Denoiser::reset_stream() {
  pending_.clear();
  pushed_ = 0;
  poisoned_ = false;
  finished_.clear();
  rendering_.reset();
  rendered_.reset();
  backend_->reset_stream();
}

void Denoiser::begin_compiles() {
  if (poisoned()) return;
  backend_->begin_compiles();
}

DenoiserResult<void> Denoiser::render_submit(uint64_t frame, uint64_t last, Depth depth,
                                             const FrameSupply& supply) {
  rendering_.reset();
  rendered_.reset();
  if (auto refused = refusal()) return denoiser_fail(std::move(*refused));
  // Frames pushed in sequence are not the frames of a clip by number.
  if (!pending_.empty() || pushed_ != 0) reset_stream();
  if (last != finished_last_) finished_.clear();
  finished_last_ = last;
  if (auto kept = finished_.find(frame); kept != finished_.end()) {
    rendered_ = std::move(kept->second);
    finished_.erase(kept);
    return {};
  }
  const auto keep = [&](uint64_t m, FrameOutput out) {
    finished_.insert_or_assign(m, std::move(out));
    while (finished_.size() > kept_ahead_limit()) {
      const auto distance = [&](uint64_t k) { return k > frame ? k - frame : frame - k; };
      auto farthest = distance(finished_.begin()->first) >= distance(finished_.rbegin()->first)
                          ? finished_.begin()
                          : std::prev(finished_.end());
      finished_.erase(farthest);
    }
  };
  auto pending =
      backend_->render(FrameRequest{.frame = frame, .last = last, .depth = depth}, supply, keep);
  if (!pending) {
    // Nothing finished before a failure is served after it.
    finished_.clear();
    return denoiser_fail(fail_stream(pending.error()));
  }
  if (*pending == nullptr) {
    return denoiser_fail(fail_stream(broken_invariant("a rendered frame carries its read-back")));
  }
  rendering_ = std::move(*pending);
  return {};
}

DenoiserResult<FrameOutput> Denoiser::render_collect() {
  if (rendered_) {
    FrameOutput out = std::move(*rendered_);
    rendered_.reset();
    return out;
  }
  if (!rendering_) {
    return denoiser_fail(fail_stream(broken_invariant("a frame is collected after its render")));
  }
  PendingPtr pending = std::move(rendering_);
  auto out = pending->wait();
  if (!out) {
    finished_.clear();
    return denoiser_fail(fail_stream(out.error()));
  }
  return std::move(*out);
}

DenoiserResult<FrameOutput> Denoiser::render(uint64_t frame, uint64_t last, Depth depth,
                                             const FrameSupply& supply) {
  if (auto ok = render_submit(frame, last, depth, supply); !ok) return denoiser_fail(ok.error());
  return render_collect();
}

}  // namespace lumivex::core
