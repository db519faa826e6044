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
// measured noise is not biased low. Given the same slot twice, it measures
// each block against a repeat in its own frame alone: a frame with no other
// before it still shows the noise its repeats leave. Samples whose two values lie at the
// range's limits on average are left out, and those the limits cut short are
// counted apart. The temporal noise reading turns the records into noise
// levels and the noise curve.
//
// Owns: NlmTemporalNoiseMatchedInfo, NlmTemporalNoiseMatchedArgs and the kernel
// NlmTemporalNoiseMatched (kernel.hpp). Depends on: the GPU runtime's client
// and kernel descriptions, ../common/helpers.hpp. Thread safety: records and
// descriptions are values; a launch uses the caller's client, which one thread
// uses at a time.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "kernels/common/device_form.hpp"
#include "kernels/common/kernel.hpp"
#include "kernels/common/launch_shape.hpp"
#include "kernels/noise/noise_form.hpp"
#include "kernels/noise/record_layouts.hpp"
#include "lumivex/checked_size.hpp"

namespace lumivex::core::kernels::noise {

// A sample of lane c is measured when the mean of its two values (newer and
// matched) lies within [kMatchedBandLow, kMatchedBandHigh] and neither is
// 0.0 or 1.0; inside the band a value at a limit makes the sample clipped.
inline constexpr float kMatchedBandLow = 4.0f / 255.0f;
inline constexpr float kMatchedBandHigh = 251.0f / 255.0f;

struct NlmTemporalNoiseMatched;

// The record of block
// b = by x ceil(width / 16) + bx in stats starts at b (3 stored_ch + 35),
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
//                3 stored_ch + 5        sum over the odd rows' samples of
//                                       every lane's square, measured or
//                                       not (lanes_sq of d)
//                3 stored_ch + 6        their count
//                3 stored_ch + 7 + 6q   quadrant q (q = 2 row half + column
//                                       half): over its odd rows' measured
//                                       lane-0 samples, the sums of d0, d0^2
//                                       and the newer value, the newer
//                                       value's minimum (1e30 without one)
//                                       and maximum (-1e30), the count
//                3 stored_ch + 31, + 32 sx and sy
//                3 stored_ch + 33       the matched frame: 0 the older, 1 the
//                                       block's own
//                3 stored_ch + 34       the shift's score over the block's
//                                       even rows and columns (lanes_sq of d,
//                                       in sample order), the sum the choice
//                                       ranked
// Every launch writes every word of every record of the block rows it
// measures (row_step), and nothing of the others.
struct NlmTemporalNoiseMatchedInfo {
  using Kernel = NlmTemporalNoiseMatched;

  uint64_t n = 1;          // lanes per pixel vector: 1, 2 or 4
  uint32_t width = 0;      // compile-time: frame width
  uint32_t height = 0;     // compile-time: frame height
  uint32_t stored_ch = 1;  // compile-time: lanes summed, equal to n
  uint32_t radius = 8;     // compile-time: largest shift on each axis, 0 to 8
  // compile-time: the block rows measured are 0, row_step, 2 row_step, ...
  // (1: every row), for a reading that needs fewer samples than the frame's
  uint32_t row_step = 1;

  // The record's words (record_layouts.hpp).
  MatchedRecord layout() const { return {.stored_ch = stored_ch}; }
  uint32_t record_len() const { return layout().record_len(); }
  uint32_t row_terms() const { return layout().row_terms(); }
  uint32_t shift_word() const { return layout().shift_word(); }
  friend bool operator==(const NlmTemporalNoiseMatchedInfo&,
                         const NlmTemporalNoiseMatchedInfo&) = default;
};

// Blocks are 16 x 16 pixels, one workgroup of 64 threads each in the direct
// form; in the fewer-reads form eight lanes each (noise_form.hpp).
inline constexpr uint32_t kMatchedBlock = 16;
inline constexpr uint32_t kMatchedThreads = 64;
inline constexpr uint32_t kMaxMatchedRadius = 8;

// "nlm_temporal_noise_matched_n_" and n: the kernel's build name.
std::string build_name(const NlmTemporalNoiseMatchedInfo& info);

struct NlmTemporalNoiseMatchedArgs {
  gpu::BufferView input;
  gpu::BufferView stats;
  Scalar<uint32_t> slot_new;
  Scalar<uint32_t> slot_prev;
};

struct NlmTemporalNoiseMatched {
  using Args = NlmTemporalNoiseMatchedArgs;
  using Form = DeviceForm;
  static constexpr std::string_view kName = "nlm_temporal_noise_matched";

  static void table(auto& t, auto& info) {
    using A = NlmTemporalNoiseMatchedArgs;
    const gpu::ElemType pix = pixel_elem_of(info.n);
    t.record("NlmTemporalNoiseMatchedInfo");
    t.field("n", info.n, as_int("LANES"));
    t.field("width", info.width, as_uint("WIDTH"));
    t.field("height", info.height, as_uint("HEIGHT"));
    t.field("stored_ch", info.stored_ch, as_int("STORED_CH"));
    t.field("radius", info.radius, as_uint("RADIUS"));
    t.field("row_step", info.row_step, as_uint("ROW_STEP"));
    t.derived(as_uint("SUMS"), info.row_terms(), "the sums one row files");
    t.derived(as_uint("QUAD"), info.layout().quadrant_start(0), "the first quadrant group's word");
    t.derived(as_uint("RECORD"), info.record_len(), "words of a block's record");
    t.derived(as_float("BAND_LOW"), kMatchedBandLow, "lowest mean of a measured sample");
    t.derived(as_float("BAND_HIGH"), kMatchedBandHigh, "highest mean of a measured sample");
    t.buffer("input", pix, gpu::Access::ReadOnly, &A::input,
             "PIX [slots x height x width]: the frame ring",
             frame_extent(info.width, info.height, info.n));
    t.buffer("stats", gpu::ElemType::Float, gpu::Access::WriteOnly, &A::stats,
             "float [ceil(width / 16) x ceil(height / 16) x (3 stored_ch + 35)]: the region of "
             "slot_new, one record per block",
             Extent{.elements = uint64_t{ceil_div(info.width, kMatchedBlock)} *
                                ceil_div(info.height, kMatchedBlock) * info.record_len()});
    t.scalar("slot_new", &A::slot_new, "slot of the newest frame");
    t.scalar("slot_prev", &A::slot_prev, "slot of the frame pushed before it; slot_new: none");
  }
  static gpu::GpuResult<gpu::KernelSpec> describe(const NlmTemporalNoiseMatchedInfo& info,
                                                  DeviceForm form);
  // One workgroup per block, or per eight blocks of a row, of the rows
  // measured.
  static gpu::LaunchGrid grid(const NlmTemporalNoiseMatchedInfo& info, DeviceForm form) {
    const uint32_t blocks_x = ceil_div(info.width, kMatchedBlock);
    return {
        .x = form == DeviceForm::Direct ? blocks_x : ceil_div(blocks_x, kFewerReadsBlocks),
        .y = ceil_div(ceil_div(info.height, kMatchedBlock), info.row_step == 0 ? 1 : info.row_step),
        .z = 1};
  }
};

}  // namespace lumivex::core::kernels::noise
