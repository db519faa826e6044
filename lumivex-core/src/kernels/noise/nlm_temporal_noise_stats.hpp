// nlm_temporal_noise_stats: how the newest frame of a stream's ring differs
// from the frame pushed before it at each block's match (the shift and frame
// the block's matched record names, nlm_temporal_noise_matched), so that the
// picture's motion neither counts as noise nor blurs the texture measured
// from the two frames' mean; one record per 16 x 16 block: per lane the
// sums of the difference d and of d^2, the lane-0 lag sum d(x, y) d(x + 1, y)
// over the block's horizontal pairs, and, when built with luma_fields, four
// quadrant groups of nine words (lane-0 difference sums, level sum, texture,
// level extremes and gradient-tensor sums of each 8 x 8 quadrant). The
// temporal noise reading turns the records into noise levels, a noise curve
// and cell classes.
//
// Owns: NlmTemporalNoiseStatsInfo, NlmTemporalNoiseStatsArgs and the kernel
// NlmTemporalNoiseStats (kernel.hpp). Depends on: the GPU runtime's client and
// kernel descriptions, ../helpers.hpp. Thread safety: records and descriptions
// are values; a launch uses the caller's client, which one thread uses at a
// time.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "kernels/common/device_form.hpp"
#include "kernels/common/kernel.hpp"
#include "kernels/common/launch_shape.hpp"
#include "kernels/noise/nlm_temporal_noise_matched.hpp"
#include "kernels/noise/record_layouts.hpp"

namespace lumivex::core::kernels::noise {

struct NlmTemporalNoiseStats;

// The record of block
// b = by x ceil(width / 16) + bx in stats starts at b (2 stored_ch + 37):
// words 0 .. 2 stored_ch the base section, then the quadrant groups (all 0.0
// without luma_fields). Every launch writes every word of every record.
struct NlmTemporalNoiseStatsInfo {
  using Kernel = NlmTemporalNoiseStats;

  uint64_t n = 1;            // lanes per pixel vector: 1, 2 or 4
  uint32_t width = 0;        // compile-time: frame width
  uint32_t height = 0;       // compile-time: frame height
  uint32_t stored_ch = 1;    // compile-time: lanes summed, equal to n
  uint32_t block = 16;       // compile-time: block side and workgroup side; always 16
  bool luma_fields = false;  // compile-time: also the quadrant groups

  // The record's words (record_layouts.hpp).
  TemporalRecord layout() const { return {.stored_ch = stored_ch}; }
  uint32_t record_len() const { return layout().record_len(); }
  friend bool operator==(const NlmTemporalNoiseStatsInfo&,
                         const NlmTemporalNoiseStatsInfo&) = default;
};

// "nlm_temporal_noise_stats_n_" and n: the kernel's build name.
std::string build_name(const NlmTemporalNoiseStatsInfo& info);

struct NlmTemporalNoiseStatsArgs {
  gpu::BufferView input;
  gpu::BufferView matches;
  gpu::BufferView stats;
  Scalar<uint32_t> slot_new;
  Scalar<uint32_t> slot_prev;
};

struct NlmTemporalNoiseStats {
  using Args = NlmTemporalNoiseStatsArgs;
  using Form = DeviceForm;
  static constexpr std::string_view kName = "nlm_temporal_noise_stats";

  static void table(auto& t, auto& info) {
    using A = NlmTemporalNoiseStatsArgs;
    const gpu::ElemType pix = pixel_elem_of(info.n);
    const NlmTemporalNoiseMatchedInfo matched{
        .n = info.n, .width = info.width, .height = info.height, .stored_ch = info.stored_ch};
    t.record("NlmTemporalNoiseStatsInfo");
    t.field("n", info.n, as_int("LANES"));
    t.field("width", info.width, as_uint("WIDTH"));
    t.field("height", info.height, as_uint("HEIGHT"));
    t.field("stored_ch", info.stored_ch, as_int("STORED_CH"));
    t.field("block", info.block, as_uint("BLOCK"));
    t.flag("luma_fields", info.luma_fields, as_bool("LUMA_FIELDS"));
    t.derived(as_uint("TERMS"), 2 * info.stored_ch + 1, "the terms one pixel files");
    t.derived(as_uint("RECORD"), info.record_len(), "words of a block's record");
    t.derived(as_uint("MATCHED_RECORD"), matched.record_len(), "words of a matched record");
    t.derived(as_uint("MATCH_SHIFT"), matched.shift_word(),
              "where a matched record names its match");
    t.buffer("input", pix, gpu::Access::ReadOnly, &A::input,
             "PIX [slots x height x width]: the frame ring",
             frame_extent(info.width, info.height, info.n));
    t.buffer("matches", gpu::ElemType::Float, gpu::Access::ReadOnly, &A::matches,
             "float [ceil(width / 16) x ceil(height / 16) x (3 stored_ch + 32)]: the matched "
             "records of slot_new, written before",
             Extent{.elements = uint64_t{ceil_div(info.width, info.block)} *
                                ceil_div(info.height, info.block) * matched.record_len()});
    t.buffer("stats", gpu::ElemType::Float, gpu::Access::WriteOnly, &A::stats,
             "float [ceil(width / 16) x ceil(height / 16) x (2 stored_ch + 37)]: the region of "
             "slot_new, one record per block",
             Extent{.elements = uint64_t{ceil_div(info.width, info.block)} *
                                ceil_div(info.height, info.block) * info.record_len()});
    t.scalar("slot_new", &A::slot_new, "slot of the newest frame");
    t.scalar("slot_prev", &A::slot_prev, "slot of the frame pushed before it");
  }
  static gpu::GpuResult<gpu::KernelSpec> describe(const NlmTemporalNoiseStatsInfo& info,
                                                  DeviceForm form);
  // One 16 x 16 workgroup per block, or one of 64 units per eight blocks of a
  // row.
  static gpu::LaunchGrid grid(const NlmTemporalNoiseStatsInfo& info, DeviceForm form) {
    if (form == DeviceForm::Direct) {
      return image_grid(info.width, info.height, {.x = info.block, .y = info.block, .z = 1});
    }
    return {.x = ceil_div(ceil_div(info.width, info.block), kFewerReadsBlocks),
            .y = ceil_div(info.height, info.block),
            .z = 1};
  }
};

}  // namespace lumivex::core::kernels::noise
