// nlm_temporal_noise_matched: the difference of the newest frame of a
// stream's ring and the frame pushed before it, each 16 x 16 block measured
// against its best match, so that the picture's motion stays out of the
// difference. Per block the kernel picks the shift of the older frame
// (within +-radius on both axes) whose squared difference is smallest over
// the block's even rows and even columns, or a shift of the block's own
// frame that does less than half as well (fine texture repeating where the
// older frame has no match for it), and measures the difference at that
// shift over the odd rows only: the rows that chose the shift are not the
// rows measured, so on noise alone the choice favours no value and the
// measured noise is not biased low. Samples whose two values lie at the
// range's limits on average are left out, and those the limits cut short are
// counted apart. The temporal noise reading turns the records into noise
// levels and the noise curve.
//
// Owns: NlmTemporalNoiseMatchedInfo, its kernel description and its launch.
// Depends on: the GPU runtime's client and kernel descriptions,
// ../common/helpers.hpp. Thread safety: records and descriptions are values;
// a launch uses the caller's client, which one thread uses at a time.
#pragma once

#include <cstdint>
#include <string>

#include "kernels/common/record_table.hpp"
#include "kernels/noise/record_layouts.hpp"
#include "lumivex/gpu/client.hpp"
#include "lumivex/gpu/kernel.hpp"

namespace lumivex::core::kernels::noise {

// A sample of lane c is measured when the mean of its two values (newer and
// matched) lies within [kMatchedBandLow, kMatchedBandHigh] and neither is
// 0.0 or 1.0; inside the band a value at a limit makes the sample clipped.
inline constexpr float kMatchedBandLow = 4.0f / 255.0f;
inline constexpr float kMatchedBandHigh = 251.0f / 255.0f;

struct NlmTemporalNoiseMatchedArgs;

// Argument record of nlm_temporal_noise_matched, described field by field in
// record_table (nlm_temporal_noise_matched.cpp). The record of block
// b = by x ceil(width / 16) + bx in stats starts at b (3 stored_ch + 32),
// with d = new(x, y) - match(x + sx,
//              y + sy) at the block's chosen shift (sx, sy) of its chosen
//              frame, over the block's pixels inside the frame whose match
//              lies inside the frame too, rows counted from the block's first:
//                c (c < stored_ch)      sum of lane c of d over the measured
//                                       samples of the odd rows
//                stored_ch + c          sum of its square
//                2 stored_ch + c        their count
//                3 stored_ch            lag sum d0(x, y) d0(x + 1, y) over the
//                                       odd rows' adjacent measured lane-0
//                                       samples
//                3 stored_ch + 1        those pairs
//                3 stored_ch + 2        sum of d0 over every row's measured
//                                       lane-0 samples
//                3 stored_ch + 3        their count
//                3 stored_ch + 4        clipped samples of the odd rows, all
//                                       lanes
//                3 stored_ch + 5 + 6q   quadrant q (q = 2 row half + column
//                                       half): over its odd rows' measured
//                                       lane-0 samples, the sums of d0, d0^2
//                                       and the newer value, the newer
//                                       value's minimum (1e30 without one)
//                                       and maximum (-1e30), the count
//                3 stored_ch + 29, + 30 sx and sy
//                3 stored_ch + 31       the matched frame: 0 the older, 1 the
//                                       block's own
// Every launch writes every word of every record.
struct NlmTemporalNoiseMatchedInfo {
  using Args = NlmTemporalNoiseMatchedArgs;  // its launch arguments

  uint64_t n = 1;          // lanes per pixel vector: 1, 2 or 4
  uint32_t width = 0;      // compile-time: frame width
  uint32_t height = 0;     // compile-time: frame height
  uint32_t stored_ch = 1;  // compile-time: lanes summed, equal to n
  uint32_t radius = 8;     // compile-time: largest shift on each axis, 0 to 8

  // The record's words (record_layouts.hpp).
  MatchedRecord layout() const { return {stored_ch}; }
  uint32_t record_len() const { return layout().record_len(); }
  uint32_t row_terms() const { return layout().row_terms(); }
  uint32_t shift_word() const { return layout().shift_word(); }
  friend bool operator==(const NlmTemporalNoiseMatchedInfo&,
                         const NlmTemporalNoiseMatchedInfo&) = default;
};

// Blocks are 16 x 16 pixels, one workgroup of 64 threads each.
inline constexpr uint32_t kMatchedBlock = 16;
inline constexpr uint32_t kMatchedThreads = 64;
inline constexpr uint32_t kMaxMatchedRadius = 8;

// "nlm_temporal_noise_matched_n_" and n: the kernel's build name.
std::string build_name(const NlmTemporalNoiseMatchedInfo& info);

// What a launch binds and passes.
struct NlmTemporalNoiseMatchedArgs {
  gpu::BufferView input;
  gpu::BufferView stats;
  uint32_t slot_new = 0;
  uint32_t slot_prev = 0;
};

RecordTable<NlmTemporalNoiseMatchedArgs> record_table(const NlmTemporalNoiseMatchedInfo& info);

// The record's compile-time fields as text, for diagnostics.
std::string debug_text(const NlmTemporalNoiseMatchedInfo& info);

gpu::GpuResult<gpu::KernelSpec> kernel_spec(const NlmTemporalNoiseMatchedInfo& info);

// Queues one comparison of slot_new with slot_prev: one workgroup per block.
gpu::GpuResult<void> launch(gpu::GpuClient& client, const NlmTemporalNoiseMatchedInfo& info,
                            const NlmTemporalNoiseMatchedArgs& args);

}  // namespace lumivex::core::kernels::noise
