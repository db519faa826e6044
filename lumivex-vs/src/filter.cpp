#include "filter.hpp"

#include <fmt/format.h>

#include <utility>
#include <vector>

#include "clip_advice.hpp"
#include "creation_errors.hpp"
#include "inert_arguments.hpp"
#include "lumivex/core/setup/cache.hpp"
#include "lumivex/core/setup/invariant.hpp"
#include "lumivex/core/setup/logging.hpp"
#include "lumivex/core/setup/stack.hpp"
#include "window.hpp"

namespace lumivex::vs {
namespace {

ClipFormat clip_format(const VSVideoFormat& f) {
  return ClipFormat{.color_family = f.colorFamily,
                    .sample_type = f.sampleType,
                    .bits_per_sample = f.bitsPerSample,
                    .sub_sampling_w = f.subSamplingW,
                    .sub_sampling_h = f.subSamplingH};
}

// Releases every fetched source frame when the request ends, however it ends.
class FetchedGuard {
 public:
  explicit FetchedGuard(const VSAPI* api) : api_(api) {}
  FetchedGuard(const FetchedGuard&) = delete;
  FetchedGuard& operator=(const FetchedGuard&) = delete;
  ~FetchedGuard() {
    for (const auto& [k, frame] : frames) api_->freeFrame(frame);
  }
  FetchedFrames frames;

 private:
  const VSAPI* api_;
};

}  // namespace

Result<std::unique_ptr<Denoise>> Denoise::create(const VSAPI* api, VSNode* clip, FilterKind kind,
                                                 const RawParams& raw) {
  return create_with(api, clip, kind, raw, nullptr);
}

Result<std::unique_ptr<Denoise>> Denoise::create(const VSAPI* api, VSNode* clip, FilterKind kind,
                                                 const RawParams& raw,
                                                 const core::BackendFactory& factory) {
  return create_with(api, clip, kind, raw, &factory);
}

Result<std::unique_ptr<Denoise>> Denoise::create_with(const VSAPI* api, VSNode* clip,
                                                      FilterKind kind, const RawParams& raw,
                                                      const core::BackendFactory* factory) {
  // Owns the clip until the instance takes it.
  std::unique_ptr<VSNode, void (*)(VSNode*)> owned(clip, api->freeNode);

  core::logging::install_from_env();
  core::raise_codegen_stack_limit();

  const VSVideoInfo* vi = api->getVideoInfo(clip);
  if (vi->width == 0 || vi->height == 0) {
    return fail(fmt::format(
        "clips with variable resolution are not supported. Give every frame one size first, for "
        "example with {} before this call",
        resize_to_size()));
  }
  if (vi->format.colorFamily == cfUndefined) {
    return fail(
        "clips with variable format are not supported, every frame must have the same format. "
        "Convert the clip to one format first, for example with "
        "`clip = core.resize.Bicubic(clip, format=vs.YUV420P8)` before this call");
  }
  auto layout = layout_from_format(clip_format(vi->format), static_cast<uint32_t>(vi->width),
                                   static_cast<uint32_t>(vi->height));
  if (!layout) return std::unexpected(std::move(layout.error()));
  auto options = plane_options_from(raw, kind, *layout);
  if (!options) return std::unexpected(std::move(options.error()));
  for (const std::string& warning : inert_argument_warnings(raw, kind, *options)) {
    core::logging::tell("lumivex_vs::arguments", spdlog::level::warn, warning);
  }

  core::install_compilation_cache_once();
  std::optional<core::WarmUp> warmup = core::WarmUp::begin(core::kernel_key(*options, *layout));

  auto planar = factory != nullptr ? core::PlanarDenoiser::create(*options, *layout, *factory)
                                   : core::PlanarDenoiser::create(*options, *layout);
  if (!planar) {
    warmup.reset();  // unlocked without a stamp
    return std::unexpected(in_script_terms(planar.error(), raw, *options, *layout, kind));
  }
  // The streams compiled every kernel their frames launch while they were
  // built, so the kernel set is in the cache: stamp it and let other
  // processes go now, not at a first frame the script may never ask for.
  if (warmup) core::WarmUp::finish(std::move(*warmup));
  const core::WindowSpan span = planar->window_span();
  State state{.planar = std::move(*planar), .broken = std::nullopt, .served_ahead = {}};
  return std::unique_ptr<Denoise>(
      new Denoise(api, owned.release(), vi->numFrames, span, *layout, std::move(state)));
}

Denoise::Denoise(const VSAPI* api, VSNode* clip, int num_frames, core::WindowSpan span,
                 core::FrameLayout layout, State state)
    : api_(api),
      clip_(clip),
      num_frames_(num_frames),
      span_(span),
      layout_(layout),
      state_(std::move(state)) {}

Denoise::~Denoise() { api_->freeNode(clip_); }

const VSVideoInfo* Denoise::video_info() const { return api_->getVideoInfo(clip_); }

void Denoise::get_frame_initial(int n, VSFrameContext* ctx) const {
  for (const int k : unique_window(n, span_, last())) api_->requestFrameFilter(k, clip_, ctx);
}

Result<VSFrame*> Denoise::get_frame(int n, VSFrameContext* ctx, VSCore* core) {
  FetchedGuard fetched(api_);
  for (const int k : unique_window(n, span_, last())) {
    const VSFrame* frame = api_->getFrameFilter(k, clip_, ctx);
    if (frame == nullptr) return fail(fmt::format("couldn't get source frame {}", k));
    fetched.frames.emplace(k, frame);
    // Checked before the lock, so a frame that does not fit leaves the
    // instance's state as it was, like a frame the host could not give.
    if (auto fits = check_frame_matches(api_, frame, k, layout_); !fits) {
      return std::unexpected(std::move(fits.error()));
    }
  }

  // A host with several requests in flight hands them to the lock in no
  // particular order; the one that holds it serves the earlier frames of
  // those waiting first, so the streams meet the frames in order.
  std::multimap<int, const FetchedFrames*>::iterator waiting;
  {
    std::lock_guard registered(waiting_mutex_);
    waiting = waiting_.emplace(n, &fetched.frames);
  }
  Result<core::Planes> planes = [&]() -> Result<core::Planes> {
    std::lock_guard lock(mutex_);
    {
      std::lock_guard registered(waiting_mutex_);
      waiting_.erase(waiting);
    }
    if (state_.broken) return std::unexpected(*state_.broken);
    if (auto ahead = state_.served_ahead.find(n); ahead != state_.served_ahead.end()) {
      core::Planes served = std::move(ahead->second);
      state_.served_ahead.erase(ahead);
      return served;
    }
    serve_waiting(n);
    if (state_.broken) return std::unexpected(*state_.broken);
    return keep_if_broken(render(n, fetched.frames));
  }();
  if (!planes) return std::unexpected(std::move(planes.error()));

  const auto source = fetched.frames.find(n);
  if (source == fetched.frames.end()) {
    std::lock_guard lock(mutex_);
    return keep_if_broken<VSFrame*>(
        std::unexpected(core::broken_invariant("the window always includes n")));
  }
  return build_output_frame(api_, core, *planes, source->second, layout_);
}

template <class T>
Result<T> Denoise::keep_if_broken(Result<T> result) {
  if (result) return result;
  const Error* cause = result.error().unrecoverable_cause();
  if (cause == nullptr) return result;
  // The broken invariant's own message, for this request and every later one.
  if (!state_.broken) state_.broken = *cause;
  return std::unexpected(*state_.broken);
}

void Denoise::serve_waiting(int n) {
  const int reach = static_cast<int>(span_.behind + span_.ahead);
  std::vector<std::pair<int, const FetchedFrames*>> earlier;
  {
    std::lock_guard registered(waiting_mutex_);
    for (auto it = waiting_.lower_bound(n - reach); it != waiting_.end() && it->first < n; ++it) {
      if (earlier.empty() || earlier.back().first != it->first) earlier.emplace_back(*it);
    }
  }
  for (const auto& [m, fetched] : earlier) {
    if (state_.served_ahead.contains(m)) continue;
    auto planes = keep_if_broken(render(m, *fetched));
    // A failure is the waiting request's own to meet, afresh.
    if (!planes) return;
    state_.served_ahead.emplace(m, std::move(*planes));
  }
}

Result<core::Planes> Denoise::render(int n, const FetchedFrames& fetched) {
  PackedFrames packed(api_, fetched, bytes_per_sample(layout_));
  return state_.planar.render(static_cast<uint64_t>(n), static_cast<uint64_t>(last()),
                              [&](uint64_t m) { return packed.get(m); });
}

}  // namespace lumivex::vs
