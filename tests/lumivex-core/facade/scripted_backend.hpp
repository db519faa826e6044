// A back end that follows the delays of the real streams without a GPU:
// NL-means outputs frame k - r at push k (its first frame fills the window's
// past), NL4D outputs frame k - 2r once its lead-in passes have run (one pass
// later per primed frame's worth of radius), and the flushes finish the last
// min(r, n) or min(2r, n) frames. A render reads every frame of its window
// (r or 2r either side, inside the clip) from its supply and gives the frame
// asked for. An output is the frame itself in the stream's wire form, so
// tests can tell which frame came out.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "facade/backend_factory.hpp"
#include "lumivex/core/denoiser_options.hpp"
#include "lumivex/core/frame/layout.hpp"

namespace lumivex::test::facade {

using namespace lumivex::core;

// Whose delays a scripted back end follows.
enum class ScriptedFilter : uint8_t { Nlmeans, Nl4d };

// What a test scripts for one back end, and what it observed.
struct StreamScript {
  ScriptedFilter filter = ScriptedFilter::Nlmeans;
  uint32_t radius = 0;
  StreamKind kind = StreamKind::Luma;
  std::optional<Depth> output_depth;
  uint32_t width = 0, height = 0;
  uint32_t device_queue = 0;  // the device's queue the stream asked for

  std::set<int> failing_pushes;            // push numbers (1-based, since creation) that fail
  std::set<int> failing_submits;           // submit numbers (1-based, since creation) that fail
  std::set<int> lost_readbacks;            // submit numbers whose frame comes without its read-back
  bool fail_waits = false;                 // every read-back fails
  std::optional<size_t> fail_flush_after;  // the flush fails after this many outputs
  bool withholds = false;         // a faulty stream: never an output, not even from a flush
  std::set<int> failing_renders;  // render numbers (1-based, since creation) that fail
  std::set<int> broken_renders;   // render numbers that meet a broken invariant
  // Each render hands over this many frames after the one asked for as
  // finished on the way (those of its window in the clip), as an NL4D
  // stream does with frames it completes before they are asked for.
  int finishes_ahead = 0;

  int pushes = 0;
  int submits = 0;
  int renders = 0;
  std::vector<int> rendered;    // the frame each render was asked for
  std::set<uint64_t> supplied;  // every frame a render read from its supply
  uint64_t rendered_last = 0;   // the clip's last frame, as the last render was told
  int resets = 0;
  int flushes = 0;
  int waited = 0;
  int abandoned = 0;  // reads dropped un-waited
  bool primed = false;
  // What the streams of one factory did, in order: "Luma push", "Chroma
  // render", "Chroma begin" (compiles set going), shared by them.
  std::shared_ptr<std::vector<std::string>> events;
};

// Streams of one planar denoiser may be built at once, on two threads: the
// counts and the list change under a lock.
class ScriptedFactory {
 public:
  std::optional<Accelerator> chooses = Accelerator::Vulkan;
  std::optional<Error> refuse;  // build fails with this
  int probes = 0;
  int builds = 0;
  std::vector<std::shared_ptr<StreamScript>> streams;  // in the order their builds began
  // Every stream's pushes, renders and compiles begun, in order.
  std::shared_ptr<std::vector<std::string>> events = std::make_shared<std::vector<std::string>>();

  BackendFactory factory();
  // The script of the stream of a kind (the last one built).
  StreamScript& stream(StreamKind kind);

 private:
  std::mutex mutex_;
};

// A frame whose planes are filled with id (Y), id + 1 (U) and id + 2 (V).
Planes make_frame(const FrameLayout& layout, uint16_t id);

}  // namespace lumivex::test::facade
