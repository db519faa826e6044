// CPU references of the noise kernels, written from their definitions with
// the kernels' order of operations, so the device must match them bit for
// bit (the texture word's division by 24 aside). Built without contraction.
//
// Owns: the reference functions. Depends on: the standard library only.
// Thread safety: pure functions.
#pragma once

#include <cstdint>
#include <vector>

namespace lumivex::test::analysis::noise {

// A ring of `slots` frames of width x height pixels of n float lanes.
struct Ring {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t n = 1;
  uint32_t slots = 1;
  std::vector<float> values;  // slot, row, column, lane

  float at(uint32_t slot, uint32_t x, uint32_t y, uint32_t lane) const {
    return values[((uint64_t{slot} * height + y) * width + x) * n + lane];
  }
};

// Records of nlm_noise_partial for slot `frame` (32 x 8 blocks).
std::vector<float> noise_partial_reference(const Ring& ring, uint32_t channels, uint32_t frame);

// The four totals nlm_noise_reduce writes for `num_partials` records.
std::vector<float> noise_reduce_reference(const std::vector<float>& partials, uint32_t num_partials,
                                          uint32_t block);

// One slot region of nlm_temporal_noise_stats, slot_new against each block's
// match as `matches` (the matched records of the slot) names it; without
// records, against slot_prev in place.
std::vector<float> temporal_stats_reference(const Ring& ring, uint32_t slot_new, uint32_t slot_prev,
                                            bool luma_fields,
                                            const std::vector<float>& matches = {});

// One slot region of nlm_temporal_noise_matched, slot_new against slot_prev
// (or its own frame) searched within +-radius; given the same slot twice,
// against its own frame alone.
std::vector<float> matched_stats_reference(const Ring& ring, uint32_t slot_new, uint32_t slot_prev,
                                           uint32_t radius);

}  // namespace lumivex::test::analysis::noise
