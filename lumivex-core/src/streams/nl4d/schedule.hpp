// When an NL4D stream runs its collaborative passes and hands out frames.
//
// Every pushed frame becomes the reference of one pass, and a pass adds into
// every frame of its window of 2r + 1, so a frame is finished once the passes
// on the r frames after it have run: 2r pushes after it arrived. The first
// full window of a stream runs the lead-in passes at positions 0 .. r - 1
// before the steady pass at the centre r, unless the window was primed (the
// skipped passes feed only frames before the first complete one). A flush runs
// the passes still owed and finishes the frames still waiting.
//
// Owns: ZeroMode, PassStep, FlushPlan and the pure planning functions.
// Depends on: the standard library and the largest temporal radius
// (lumivex/core/parameter_rules.hpp) only. Thread safety: values and pure
// functions.
#pragma once

#include <cstdint>
#include <vector>

#include "lumivex/core/parameter_rules.hpp"

namespace lumivex::core::streams::nl4d {

// Which accumulator slots a pass clears before it adds into them.
enum class ZeroMode : uint8_t {
  AllSlots = 0,    // every slot of the ring: the first pass of a stream
  NewestSlot = 1,  // the slot of the window's newest frame, which a push just wrote
  NoSlot = 2,
};

// One pass: the window position of its reference frame (0 oldest .. 2r
// newest) and what it clears.
struct PassStep {
  uint32_t position = 0;
  ZeroMode zero = ZeroMode::NoSlot;
  friend bool operator==(const PassStep&, const PassStep&) = default;
};

// The passes of a submit on a full window, in order, given the passes run
// since the last reset and whether the window was primed.
std::vector<PassStep> submit_passes(uint32_t radius, uint64_t passes, bool skip_priming);

// Whether the submit whose passes brought the count to `passes` finishes the
// frame at window position 0: every pass within r of it has run.
inline bool submit_emits(uint64_t passes, uint32_t radius) { return passes > radius; }

// The ring slot of window position 0 once the window's centre is in
// `centre_slot`: the frame that has just received its last pass.
uint32_t finished_slot(uint32_t centre_slot, uint32_t radius);

// The slots a pass clears, in increasing order; the newest frame of a window
// centred in `centre_slot` sits r slots on.
std::vector<uint32_t> cleared_slots(ZeroMode zero, uint32_t centre_slot, uint32_t radius);

// What a flush does with T = frames pushed since the last reset.
struct FlushPlan {
  // Repeat the newest frame until the window is full (fewer than 2r + 1 frames
  // were pushed).
  bool pad = false;
  std::vector<PassStep> passes;
  // The window positions finished and handed out, oldest first.
  uint32_t first_emitted = 0;
  uint32_t emitted = 0;  // min(2r, T)
  friend bool operator==(const FlushPlan&, const FlushPlan&) = default;
};

FlushPlan plan_flush(uint32_t radius, uint64_t frames_total, uint64_t passes);

// Frames by number, in a clip of frames 0 .. last (render). The pass on frame
// c runs over the window its ascending run gives it: frames c - r .. c + r,
// shifted inside the clip at its ends (the lead-in passes at its start, the
// flush's at its end), or, in a clip shorter than the window, frames 0 .. 2r
// with the last frame repeated past the clip's end.
struct PassWindow {
  int64_t first = 0;      // the frame at position 0
  uint32_t position = 0;  // the position of frame c
  friend bool operator==(const PassWindow&, const PassWindow&) = default;
};
PassWindow pass_window(int64_t c, int64_t last, uint32_t radius);

// The passes frame m's output holds: every c of the clip whose window holds
// m, up to the pass after which an ascending run hands m out (the flush's
// passes add into the last window's first frame after it was handed out),
// as a mask whose bit c - m + 2r is set for pass c (|c - m| <= 2r). The mask
// has 4r + 1 bits, which 64 hold up to r = 15: a shift past them would be
// undefined, so a larger temporal radius stops the build here.
inline constexpr uint32_t kPassMaskBits = 64;
static_assert(4 * rules::kMaxTemporalRadius + 1 <= kPassMaskBits,
              "the pass mask holds 4r + 1 bits: the largest temporal radius no longer fits it");
uint64_t feeding_passes(int64_t m, int64_t last, uint32_t radius);
inline uint64_t pass_bit(int64_t c, int64_t m, uint32_t radius) {
  return uint64_t{1} << static_cast<uint32_t>(c - m + 2 * int64_t{radius});
}

}  // namespace lumivex::core::streams::nl4d
