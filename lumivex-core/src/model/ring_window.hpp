// Where the frames of an NL-means stream sit in its ring: the counters of
// frames written, held and pushed since the last reset, and the slot
// arithmetic of the window built on them.
//
// Owns: RingWindow, a plain value. Depends on: the standard library only.
// Thread safety: a value; its stream uses it from one thread at a time.
#pragma once

#include <algorithm>
#include <cstdint>

namespace lumivex::core::model {

// The k-th frame written since the last reset (repeats included) lives in
// slot k mod L, L = 2r + 1. With F frames written and the window full, the
// frame at window position p (0 oldest, r centre, 2r newest) is in slot
// (F + p) mod L.
struct RingWindow {
  uint32_t radius = 0;
  uint64_t frame_count = 0;   // frames written into the ring, repeats included
  uint64_t window_fill = 0;   // frames held in the window, at most L
  uint64_t frames_total = 0;  // frames pushed by the caller, repeats excluded

  uint32_t len() const { return 2 * radius + 1; }
  bool full() const { return window_fill >= len(); }
  // The slot the next frame is written to.
  uint32_t next_slot() const { return static_cast<uint32_t>(frame_count % len()); }
  // The slot of the frame written before the one in `slot`.
  uint32_t previous_slot(uint32_t slot) const { return (slot + 2 * radius) % len(); }
  // The slot of window position p, any p, with non-negative remainders.
  uint32_t position_slot(int64_t position) const {
    const int64_t l = len();
    const int64_t p = ((position % l) + l) % l;
    return static_cast<uint32_t>((p + static_cast<int64_t>(frame_count % len())) % l);
  }

  // A pushed frame was written.
  void count_push() {
    frame_count += 1;
    window_fill = std::min<uint64_t>(window_fill + 1, len());
    frames_total += 1;
  }
  // The first frame since a reset is repeated r times so the window fills at
  // once (streams that pad the clip start themselves skip this).
  uint32_t prefill_repeats(bool skip_prefill) const {
    return !skip_prefill && radius > 0 && window_fill == 1 ? radius : 0;
  }
  // A repeat of the newest frame was written.
  void count_repeat() { frame_count += 1; }
  // A repeat written for the prefill or the flush joins the window.
  void grow_window() { window_fill = std::min<uint64_t>(window_fill + 1, len()); }
  // Outputs a flush still owes: with r repeats of the first frame, F pushed
  // frames have produced max(F - r, 0) outputs.
  uint64_t flush_owed() const { return std::min<uint64_t>(radius, frames_total); }

  void reset() {
    frame_count = 0;
    window_fill = 0;
    frames_total = 0;
  }
};

}  // namespace lumivex::core::model
