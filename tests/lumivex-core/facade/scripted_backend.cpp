/*
 * Stands in for a denoising back end by storing frames as bytes and handing them back unprocessed,
 * at positions computed from the script's filter and radius. The factory makes one StreamScript
 * for each build it accepts and shares it with the back end and its read-backs, so a test sets
 * failures and reads counts through the same object. On the streaming path a push appends a frame,
 * the submit after it picks an older one by index, and the flush hands out the rest and resets.
 * The render path stores nothing and reads from its supply. Counters rise before they are
 * compared, so the first call is number 1.
 */
#include "scripted_backend.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <stdexcept>
#include <variant>

#include "lumivex/core/setup/invariant.hpp"
#include "lumivex/core/support/overloaded.hpp"

namespace lumivex::test::facade {
namespace {

// Carries an output that is already complete. It owns a share of the script, so the waited and
// abandoned counts still have a place to go when the back end is destroyed first.
class ScriptedPending final : public PendingFrame {
 public:
  ScriptedPending(FrameOutput output, std::shared_ptr<StreamScript> script)
      : output_(std::move(output)), script_(std::move(script)) {}
  ~ScriptedPending() override {
    if (!waited_) ++script_->abandoned;
  }
  Result<FrameOutput> wait() override {
    // Set before the scripted failure is looked at, so a read-back whose wait fails counts as
    // waited and not as abandoned.
    waited_ = true;
    ++script_->waited;
    if (script_->fail_waits) return fail("scripted read-back failure");
    // Moves the output out, so a read-back is good for one wait.
    return std::move(output_);
  }

 private:
  FrameOutput output_;
  std::shared_ptr<StreamScript> script_;
  bool waited_ = false;
};

class ScriptedBackend final : public Backend {
 public:
  explicit ScriptedBackend(std::shared_ptr<StreamScript> script) : script_(std::move(script)) {}

  Result<void> push_frame_wire(std::span<const PlaneView> planes, Depth depth) override {
    ++script_->pushes;
    note("push");
    if (script_->failing_pushes.contains(script_->pushes)) {
      return fail("scripted upload failure");
    }
    // Reached by successful pushes only: a failing one raises the count but stores nothing, so the
    // delays in denoise_submit run over stored frames, not over push numbers.
    frames_.push_back(wire_of(planes, depth));
    return {};
  }

  // Three outcomes share the return type: an error, an empty optional while no output is due, and
  // an optional holding a read-back. Scripted failures are tested before the delay, so they also
  // strike submits that would have given nothing.
  Result<std::optional<PendingPtr>> denoise_submit() override {
    ++script_->submits;
    if (script_->failing_submits.contains(script_->submits)) {
      return std::unexpected(
          Error("scripted submission failure", Error("its scripted cause, which says why")));
    }
    // Breaks the facade's invariant that a submitted frame carries its read-back.
    if (script_->lost_readbacks.contains(script_->submits)) {
      return std::optional<PendingPtr>(PendingPtr());
    }
    if (script_->withholds) return std::optional<PendingPtr>();
    // Index of the newest stored frame. It needs at least one successful push since the last
    // reset, because the unsigned subtraction wraps on an empty list.
    const size_t k = frames_.size() - 1;
    const size_t r = script_->radius;
    if (script_->filter == ScriptedFilter::Nlmeans) {
      if (k < r) return std::optional<PendingPtr>();
      return std::optional<PendingPtr>(pending(frames_[k - r]));
    }
    if (k < 2 * r) return std::optional<PendingPtr>();
    // A fresh stream's first full window also runs the passes of the first
    // r frames; a primed one only the centre pass.
    passes_run_ += (passes_run_ == 0 && !script_->primed) ? static_cast<uint64_t>(r) + 1 : 1;
    // With r = 2, a fresh stream adds 3 passes at k = 4 and gives frame 0 at once. A primed one
    // adds 1 per submit, so k = 4 and 5 give nothing and k = 6 gives frame 2.
    if (passes_run_ <= r) return std::optional<PendingPtr>();
    return std::optional<PendingPtr>(pending(frames_[k - 2 * r]));
  }

  Result<void> flush(const FrameSink& sink) override {
    ++script_->flushes;
    const size_t n = frames_.size();
    const size_t delay =
        script_->filter == ScriptedFilter::Nlmeans ? script_->radius : 2 * script_->radius;
    // A stream shorter than its delay has only n frames to finish: NL4D with r = 2 and 3 frames
    // gives min(4, 3) = 3, starting from frame 0.
    const size_t m = script_->withholds ? 0 : std::min(delay, n);
    for (size_t i = n - m; i < n; ++i) {
      // Tested before the sink is called, so 0 fails without any output. The early return skips
      // the reset, leaving the frames and the pass count in place.
      if (script_->fail_flush_after && i - (n - m) == *script_->fail_flush_after) {
        return fail("scripted flush failure");
      }
      sink(output_of(frames_[i]));
    }
    // Goes through the counted reset, so a flush that succeeds also raises resets.
    reset_stream();
    return {};
  }

  void reset_stream() override {
    ++script_->resets;
    frames_.clear();
    passes_run_ = 0;
    script_->primed = false;
  }

  uint64_t passes_run() const override { return passes_run_; }
  void set_primed() override { script_->primed = true; }
  void begin_compiles() override { note("begin"); }

  Result<PendingPtr> render(const FrameRequest& request, const FrameSupply& supply,
                            const FinishedSink& finished) override {
    ++script_->renders;
    note("render");
    // Recorded before the scripted failures, so a failed render appears in rendered although it
    // read nothing from its supply.
    script_->rendered.push_back(static_cast<int>(request.frame));
    script_->rendered_last = request.last;
    if (script_->failing_renders.contains(script_->renders)) {
      return std::unexpected(
          Error("scripted render failure", Error("its scripted cause, which says why")));
    }
    if (script_->broken_renders.contains(script_->renders)) {
      return std::unexpected(broken_invariant("a rendered frame holds every pass of its output"));
    }
    const uint64_t span =
        script_->filter == ScriptedFilter::Nlmeans ? script_->radius : 2 * script_->radius;
    const uint64_t n = request.frame;
    // The lower bound is tested before subtracting, as n - span would wrap near the clip's start.
    // With n = 1, span = 4 and last = 3 the loop reads frames 0 to 3.
    for (uint64_t m = n > span ? n - span : 0; m <= std::min(request.last, n + span); ++m) {
      auto planes = supply(m);
      if (!planes) return std::unexpected(planes.error());
      script_->supplied.insert(m);
    }
    // Capped to the window: a script asking for 5 frames ahead with a span of 2 gets 2.
    const uint64_t ahead = std::min<uint64_t>(span, script_->finishes_ahead);
    for (uint64_t m = n + 1; m <= std::min(request.last, n + ahead); ++m) {
      auto planes = supply(m);
      if (!planes) return std::unexpected(planes.error());
      finished(m, output_of(wire_of(planes->view(), request.depth)));
    }
    auto planes = supply(n);
    if (!planes) return std::unexpected(planes.error());
    return pending(wire_of(planes->view(), request.depth));
  }

 private:
  // A frame's planes in the stream's wire form: fused streams interleave
  // their samples.
  ByteBuffer wire_of(std::span<const PlaneView> planes, Depth depth) const {
    const size_t expected = stream_channels(script_->kind);
    if (planes.size() != expected) throw std::logic_error("wrong plane count for the stream");
    ByteBuffer wire;
    if (script_->kind == StreamKind::Fused) {
      const size_t b = settings::depth_wire_bytes(depth);
      // Takes b bytes from each plane in turn: with b = 1, planes {1, 2}, {3, 4}, {5, 6} become 1,
      // 3, 5, 2, 4, 6. The first plane's size drives the loop, so the others must be as long.
      for (size_t i = 0; i < planes[0].size(); i += b) {
        for (const PlaneView& p : planes) wire.insert(wire.end(), p.begin() + i, p.begin() + i + b);
      }
    } else {
      for (const PlaneView& p : planes) wire.insert(wire.end(), p.begin(), p.end());
    }
    return wire;
  }

  FrameOutput output_of(const ByteBuffer& frame) const {
    if (script_->output_depth) return FrameOutput::wire(frame);
    // Each wire byte becomes one float of the same number, so a sample of two bytes gives two
    // floats.
    return FrameOutput::floats(std::vector<float>(frame.begin(), frame.end()));
  }
  PendingPtr pending(const ByteBuffer& frame) {
    return std::make_unique<ScriptedPending>(output_of(frame), script_);
  }

  void note(const char* what) {
    if (script_->events)
      script_->events->push_back(fmt::format("{} {}", to_text(script_->kind), what));
  }

  std::shared_ptr<StreamScript> script_;
  std::vector<ByteBuffer> frames_;  // wire form of every frame taken since the last reset
  uint64_t passes_run_ = 0;
};

}  // namespace

BackendFactory ScriptedFactory::factory() {
  // Both callbacks capture this, so the ScriptedFactory must outlive the BackendFactory it
  // returns.
  return BackendFactory{
      [this](std::span<const Accelerator> list, const Device&) -> std::optional<Accelerator> {
        std::lock_guard lock(mutex_);
        ++probes;
        if (!chooses || std::ranges::find(list, *chooses) == list.end()) return std::nullopt;
        return chooses;
      },
      [this](const streams::BackendRequest& request,
             const streams::BackendParams& params) -> Result<std::unique_ptr<Backend>> {
        std::lock_guard lock(mutex_);
        ++builds;
        // A refused build is counted in builds but adds no entry to streams.
        if (refuse) return std::unexpected(*refuse);
        auto script = std::make_shared<StreamScript>();
        std::visit(Overloaded{
                       [&](const model::NlmParams& nlm) {
                         script->filter = ScriptedFilter::Nlmeans;
                         script->radius = nlm.temporal_radius;
                         script->kind = nlm.stream_kind;
                       },
                       [&](const model::Nl4dParams& nl4d) {
                         script->filter = ScriptedFilter::Nl4d;
                         script->radius = nl4d.temporal_radius;
                         script->kind = nl4d.services.stream_kind;
                       },
                   },
                   params);
        script->output_depth = request.output_depth;
        script->width = request.width;
        script->height = request.height;
        script->device_queue = request.device_queue;
        script->events = events;
        streams.push_back(script);
        return std::make_unique<ScriptedBackend>(script);
      }};
}

// Searches from the newest build backwards. It takes no lock, so builds must have finished before
// it is called.
StreamScript& ScriptedFactory::stream(StreamKind kind) {
  for (auto it = streams.rbegin(); it != streams.rend(); ++it) {
    if ((*it)->kind == kind) return **it;
  }
  throw std::logic_error("no stream of that kind was built");
}

// The ids are cast back to 16 bits, so an id of 0xFFFF gives U planes filled with 0 and V planes
// with 1.
Planes make_frame(const FrameLayout& layout, uint16_t id) {
  const auto [cw, ch] = layout.chroma_size();
  const size_t luma = static_cast<size_t>(layout.width) * layout.height;
  const size_t chroma = static_cast<size_t>(cw) * ch;
  return Planes{fill_plane(luma, id, layout.depth),
                fill_plane(chroma, static_cast<uint16_t>(id + 1), layout.depth),
                fill_plane(chroma, static_cast<uint16_t>(id + 2), layout.depth)};
}

}  // namespace lumivex::test::facade
