#include "streams/nl4d/schedule.hpp"

#include <algorithm>

namespace lumivex::core::streams::nl4d {

std::vector<PassStep> submit_passes(uint32_t radius, uint64_t passes, bool skip_priming) {
  if (passes != 0) return {{.position = radius, .zero = ZeroMode::NewestSlot}};
  if (skip_priming) return {{.position = radius, .zero = ZeroMode::AllSlots}};
  // The first full window: the lead-in passes feed the frames before the
  // centre, the first of them clearing every slot.
  std::vector<PassStep> steps;
  for (uint32_t p = 0; p <= radius; ++p) {
    steps.push_back({.position = p, .zero = p == 0 ? ZeroMode::AllSlots : ZeroMode::NoSlot});
  }
  return steps;
}

uint32_t finished_slot(uint32_t centre_slot, uint32_t radius) {
  const uint32_t len = 2 * radius + 1;
  return (centre_slot + radius + 1) % len;
}

std::vector<uint32_t> cleared_slots(ZeroMode zero, uint32_t centre_slot, uint32_t radius) {
  const uint32_t len = 2 * radius + 1;
  switch (zero) {
    case ZeroMode::AllSlots: {
      std::vector<uint32_t> all(len);
      for (uint32_t s = 0; s < len; ++s) all[s] = s;
      return all;
    }
    case ZeroMode::NewestSlot:
      return {(radius + centre_slot) % len};
    case ZeroMode::NoSlot:
      break;
  }
  return {};
}

FlushPlan plan_flush(uint32_t radius, uint64_t frames_total, uint64_t passes) {
  const uint64_t len = 2 * uint64_t{radius} + 1;
  const uint32_t owed =
      static_cast<uint32_t>(std::min<uint64_t>(2 * uint64_t{radius}, frames_total));
  FlushPlan plan;
  if (owed == 0) return plan;
  if (frames_total >= len) {
    // The window is full: the passes on the frames after the centre are owed,
    // and every frame but the oldest (already handed out, or fed only by
    // skipped lead-in passes) is still waiting.
    for (uint32_t p = radius + 1; p <= 2 * radius; ++p) {
      const bool first = p == radius + 1;
      plan.passes.push_back(
          {.position = p, .zero = first && passes == 0 ? ZeroMode::AllSlots : ZeroMode::NoSlot});
    }
    plan.first_emitted = 1;
  } else {
    // The window never filled: pad it with the newest frame and run a pass on
    // every real frame.
    plan.pad = true;
    for (uint32_t p = 0; p < owed; ++p) {
      plan.passes.push_back(
          {.position = p, .zero = p == 0 ? ZeroMode::AllSlots : ZeroMode::NoSlot});
    }
    plan.first_emitted = 0;
  }
  plan.emitted = owed;
  return plan;
}

PassWindow pass_window(int64_t c, int64_t last, uint32_t radius) {
  const int64_t r = radius;
  const int64_t first = last >= 2 * r ? std::clamp<int64_t>(c - r, 0, last - 2 * r) : 0;
  return {.first = first, .position = static_cast<uint32_t>(c - first)};
}

uint64_t feeding_passes(int64_t m, int64_t last, uint32_t radius) {
  const int64_t r = radius;
  // An ascending run hands frame m out after the pass on m + r, or, in the
  // last window but its first frame, after the flush's passes.
  const int64_t handed_out = m > last - 2 * r ? last : m + r;
  uint64_t mask = 0;
  for (int64_t c = std::max<int64_t>(0, m - 2 * r); c <= std::min({last, m + 2 * r, handed_out});
       ++c) {
    const int64_t first = pass_window(c, last, radius).first;
    if (m >= first && m <= first + 2 * r) mask |= pass_bit(c, m, radius);
  }
  return mask;
}

}  // namespace lumivex::core::streams::nl4d
