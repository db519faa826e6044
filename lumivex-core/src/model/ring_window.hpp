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
//
// A stream that keeps frames by their number in the clip (frames requested in
// any order) counts from a frame number instead: after restart(f, offset) the
// next frame written is frame f, with count f + offset, and the window may
// also move back by one frame (retreat). The offset is a multiple of L and of
// 2r, so slots and the motion pairs' slots follow the frame number, whatever
// frame the window restarted at, and keeps counts above zero for the frames
// before the clip's start that a window padded by repetition holds.
struct RingWindow {
  uint32_t radius = 0;
  uint64_t frame_count = 0;   // frames written into the ring, repeats included
  uint64_t window_fill = 0;   // frames held in the window, at most L
  uint64_t frames_total = 0;  // frames pushed by the caller, repeats excluded
  uint64_t offset = 0;        // count minus frame number (0: counted since the reset)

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
    offset = 0;
  }

  // The offset that keeps the counts of frame numbers down to -(2r + 1)
  // positive and the slot arithmetic unchanged.
  uint64_t frame_offset() const {
    const uint64_t pairs = radius == 0 ? 1 : 2 * uint64_t{radius};
    return uint64_t{len()} * pairs;
  }
  // An empty window whose next frame written is frame `first`.
  void restart(int64_t first) {
    reset();
    offset = frame_offset();
    frame_count = static_cast<uint64_t>(first + static_cast<int64_t>(offset));
  }
  // The frame number of a count, and the count of a frame number.
  int64_t number_of(uint64_t count) const {
    return static_cast<int64_t>(count) - static_cast<int64_t>(offset);
  }
  uint64_t count_of(int64_t number) const {
    return static_cast<uint64_t>(number + static_cast<int64_t>(offset));
  }
  // The frame number at window position p of a full window.
  int64_t number_at(int64_t position) const {
    return number_of(frame_count) - static_cast<int64_t>(len()) + position;
  }
  // A frame was written before the oldest of a full window, in the newest
  // frame's slot: the window moved back by one frame.
  void count_retreat() { frame_count -= 1; }
};

}  // namespace lumivex::core::model
