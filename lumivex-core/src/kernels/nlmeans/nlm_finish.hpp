// nlm_finish: turns the NL-means accumulators of one pass into a frame. Each
// pixel is the weighted mean of its centre pixel, weighted wref x max_weight,
// and of every candidate added; a pixel whose total weight is not above the
// float nearest 1e-30 (or is NaN) keeps its centre value. Lanes past the real
// channels are written 0.0. With visit_centre the centre pixel's own zero
// offset is added first, with weight 1 (into the value and weight sums, and
// raising max_weight to 1), for the separable road, whose kernels never visit
// it; the fused roads visit it in their window.
//
// Owns: NlmFinishInfo, its kernel description and its launch. Depends on: the
// GPU runtime's client and kernel descriptions, helpers.hpp (the pixel type
// only). Thread safety: records and descriptions are values; a launch uses the
// caller's client, which one thread uses at a time.
#pragma once

#include <cstdint>
#include <string>

#include "kernels/common/record_table.hpp"
#include "lumivex/gpu/client.hpp"
#include "lumivex/gpu/kernel.hpp"

namespace lumivex::core::kernels::nlmeans {

// Argument record of nlm_finish. Buffers and scalars, in launch order:
//   input         PIX, read     [slots x height x width]  ring holding the centre frame
//   output        PIX, written  [>= (output_frame + 1) x height x width]  receives the frame
//   accum         PIX, read     [height x width]  value accumulator
//   weight_sum    float, read   [height x width]  weight-sum accumulator
//   max_weight    float, read   [height x width]  largest-weight accumulator
//   center_frame  uint          slot of input holding the centre frame
//   output_frame  uint          slot of output to write
//   wref          float         weight of the centre pixel relative to max_weight
// PIX is a vector of n float lanes; input and output are distinct buffers.
struct NlmFinishInfo {
  uint64_t n = 1;             // lanes per pixel vector: 1, 2 or 4
  uint32_t width = 0;         // compile-time: frame width
  uint32_t height = 0;        // compile-time: frame height
  uint32_t channels = 1;      // compile-time: real channels, 1 to 3, at most n
  bool visit_centre = false;  // compile-time: add the zero offset with weight 1 first

  friend bool operator==(const NlmFinishInfo&, const NlmFinishInfo&) = default;
};

// What a launch binds and passes.
struct NlmFinishArgs {
  gpu::BufferView input, output, accum, weight_sum, max_weight;
  uint32_t center_frame = 0, output_frame = 0;
  float wref = 0.0f;
};

RecordTable<NlmFinishArgs> record_table(const NlmFinishInfo& info);

// The record's compile-time fields as text, for diagnostics.
std::string debug_text(const NlmFinishInfo& info);

gpu::GpuResult<gpu::KernelSpec> kernel_spec(const NlmFinishInfo& info);

// Queues one finish: workgroups of 32 x 8 threads covering the frame.
gpu::GpuResult<void> launch(gpu::GpuClient& client, const NlmFinishInfo& info,
                            const NlmFinishArgs& args);

}  // namespace lumivex::core::kernels::nlmeans
