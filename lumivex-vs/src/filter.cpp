#include "filter.hpp"

#include <fmt/format.h>

#include <cstdlib>
#include <utility>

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

Error from_denoiser(const core::DenoiserError& e) { return e.to_error(); }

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
  State state{
      .tail = std::nullopt, .early = {}, .planar = std::move(*planar), .last_served = std::nullopt};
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

  Result<core::Planes> planes = [&]() -> Result<core::Planes> {
    std::lock_guard lock(mutex_);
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

std::optional<core::Planes> Denoise::take_from_tail(int n) {
  if (!state_.tail) return std::nullopt;
  TailCache& tail = *state_.tail;
  if (n >= tail.base) {
    const size_t i = static_cast<size_t>(n - tail.base);
    if (i < tail.frames.size() && tail.frames[i]) {
      std::optional<core::Planes> hit = std::move(tail.frames[i]);
      tail.frames[i].reset();
      return hit;
    }
  }
  // Any miss discards the whole cache: the streams have moved on.
  state_.tail.reset();
  return std::nullopt;
}

Result<std::optional<core::Planes>> Denoise::catch_up(int n, int position,
                                                      const FetchedFrames& fetched) {
  // A host with several requests in flight hands them over in the order
  // their source frames arrive, so n often comes a frame or two before the
  // one the streams are at. A reseed would run the whole lead-in again (for
  // NL4D several frames of work); pushing on through the gap costs only the
  // frames in it, whose outputs wait for their own requests. The pushes are
  // the ones in-order requests make (near the clip's end the last frame
  // again, or, with shifted edges, the final flush), and only as far as n's
  // window reaches.
  const int ahead = static_cast<int>(span_.ahead);
  const bool shifted = span_.edges == core::EdgePadding::Shifted;
  const int gap = n - position - 1;
  if (gap < 1 || gap > static_cast<int>(span_.behind + span_.ahead)) return std::nullopt;
  // The frames one push each gives; with shifted edges the rest come from
  // the flush that follows the push of the clip's last frame.
  const int pushed_to = shifted ? std::min(n, last() - ahead) : n;
  if (pushed_to < position + 1 && !(shifted && position == last() - ahead)) return std::nullopt;
  for (int m = position + 1; m <= pushed_to; ++m) {
    if (!fetched.contains(std::min(m + ahead, last()))) return std::nullopt;
  }
  std::optional<core::Planes> out;
  const auto keep = [&](int m, core::Planes planes) {
    if (m == n) {
      out = std::move(planes);
    } else {
      state_.early.insert_or_assign(m, std::move(planes));
    }
  };
  const size_t bps = bytes_per_sample(layout_);
  for (int m = position + 1; m <= pushed_to; ++m) {
    const core::Planes packed = pack_frame(api_, fetched.at(std::min(m + ahead, last())), bps);
    auto pushed = state_.planar.push(packed);
    if (!pushed) return std::unexpected(from_denoiser(pushed.error()));
    auto collected = state_.planar.recv();
    if (!collected) return std::unexpected(from_denoiser(collected.error()));
    if (!*collected) return fail(fmt::format("pushing on to frame {} produced no frame {}", n, m));
    keep(m, std::move(**collected));
  }
  if (n > pushed_to) {
    int m = std::max(pushed_to, position) + 1;
    auto done = state_.planar.flush([&](core::Planes p) { keep(m++, std::move(p)); });
    if (!done) return std::unexpected(from_denoiser(done.error()));
    if (m != last() + 1) {
      // Not the frames this road expects: none of them is served, and n
      // reseeds.
      std::erase_if(state_.early, [&](const auto& e) { return e.first > pushed_to; });
      return std::nullopt;
    }
  }
  return out;
}

Result<core::Planes> Denoise::render(int n, const FetchedFrames& fetched) {
  const std::optional<int> position = state_.last_served;
  const bool sequential = n >= 1 && position == n - 1;
  state_.last_served.reset();

  // Kept outputs a request left behind it are served as they are, and the
  // streams stay where they were. Those a window or more away from n go
  // (the requests have moved on, or jumped), so at most two windows' frames
  // are kept.
  const int keep = static_cast<int>(span_.behind + span_.ahead);
  std::erase_if(state_.early, [&](const auto& e) { return std::abs(e.first - n) > keep; });
  if (auto early = state_.early.find(n); early != state_.early.end()) {
    core::Planes hit = std::move(early->second);
    state_.early.erase(early);
    state_.last_served = position;
    return hit;
  }

  if (auto hit = take_from_tail(n)) {
    state_.last_served = n;
    return std::move(*hit);
  }

  const size_t bps = bytes_per_sample(layout_);
  const bool shifted = span_.edges == core::EdgePadding::Shifted;
  const int64_t reach = int64_t{n} + static_cast<int64_t>(span_.ahead);

  std::optional<core::Planes> out;
  if (sequential && shifted && reach == num_frames_) {
    std::vector<core::Planes> flushed;
    auto done = state_.planar.flush([&](core::Planes p) { flushed.push_back(std::move(p)); });
    if (!done) return std::unexpected(from_denoiser(done.error()));
    if (flushed.empty()) return fail("the clip's final flush produced no frame");
    TailCache tail{.frames = {}, .base = n + 1};
    for (size_t i = 1; i < flushed.size(); ++i) tail.frames.emplace_back(std::move(flushed[i]));
    state_.tail = std::move(tail);
    out = std::move(flushed.front());
  } else if (sequential && !(shifted && reach > last())) {
    const int k = static_cast<int>(std::min<int64_t>(reach, last()));
    const auto frame = fetched.find(k);
    if (frame == fetched.end()) {
      return std::unexpected(
          core::broken_invariant("get_frame_initial requested the same window as get_frame"));
    }
    {
      const core::Planes packed = pack_frame(api_, frame->second, bps);
      auto pushed = state_.planar.push(packed);
      if (!pushed) return std::unexpected(from_denoiser(pushed.error()));
    }
    auto collected = state_.planar.recv();
    if (!collected) return std::unexpected(from_denoiser(collected.error()));
    if (*collected) out = std::move(**collected);
  }

  if (!out && !sequential && position) {
    auto caught = catch_up(n, *position, fetched);
    if (!caught) return std::unexpected(std::move(caught.error()));
    out = std::move(*caught);
  }

  if (!out) {
    auto reseeded = reseed(n, fetched);
    if (!reseeded) return std::unexpected(std::move(reseeded.error()));
    out = std::move(*reseeded);
  }

  state_.last_served = n;
  return std::move(*out);
}

Result<core::Planes> Denoise::reseed(int n, const FetchedFrames& fetched) {
  const size_t bps = bytes_per_sample(layout_);
  if (span_.edges == core::EdgePadding::Shifted) {
    const std::vector<int> window = unique_window(n, span_, last());
    auto frames = pack_window(api_, window, fetched, bps);
    if (!frames) return std::unexpected(std::move(frames.error()));
    const int first = window.front();
    auto outputs = state_.planar.reseed_window(*frames, static_cast<size_t>(n - first), first == 0,
                                               window.back() == last());
    if (!outputs) return std::unexpected(std::move(outputs.error()));
    if (outputs->empty()) return fail("reseed produced no frame");
    if (outputs->size() > 1) {
      TailCache tail{.frames = {}, .base = n + 1};
      for (size_t i = 1; i < outputs->size(); ++i)
        tail.frames.emplace_back(std::move((*outputs)[i]));
      state_.tail = std::move(tail);
    }
    return std::move(outputs->front());
  }
  const std::vector<int> window = window_indices(n, span_.behind, span_.ahead, last());
  auto frames = pack_window(api_, window, fetched, bps);
  if (!frames) return std::unexpected(std::move(frames.error()));
  return state_.planar.reseed(*frames);
}

}  // namespace lumivex::vs
