// nlm_horizontal_sum_pair: the second pass of the pair road. It applies the
// row sum of nlm_horizontal_sum to the forward and the backward distance
// planes of one offset pair in one launch (one tile load loop, one source
// index per entry, one barrier). It knows no offset: the backward plane keeps
// its indexing by the backward partner, and nlm_vweight_pair_accumulate
// applies the shift by -q when it reads the sums.
//
// Owns: NlmHorizontalSumPairInfo, its kernel description and its launch.
// Depends on: the GPU runtime's client and kernel descriptions, helpers.hpp.
// Thread safety: records and descriptions are values; a launch uses the
// caller's client, which one thread uses at a time.
#pragma once

#include <cstdint>
#include <string>

#include "kernels/nlmeans/nlm_horizontal_sum.hpp"
#include "lumivex/gpu/client.hpp"
#include "lumivex/gpu/kernel.hpp"

namespace lumivex::core::kernels::nlmeans {

// Argument record of nlm_horizontal_sum_pair. Buffers, in launch order, four
// distinct planes of [height x width] floats, pixel (x, y) at y x width + x:
//   input_fwd   float, read   forward distance plane
//   input_bwd   float, read   backward distance plane
//   output_fwd  float, write  forward horizontal-sum plane
//   output_bwd  float, write  backward horizontal-sum plane
// No run-time scalars. The kernel is named "nlm_horizontal_sum_pair".
struct NlmHorizontalSumPairInfo {
  uint32_t width = 0;         // compile-time: frame width
  uint32_t height = 0;        // compile-time: frame height
  uint32_t patch_radius = 0;  // compile-time: P, a window of 2P + 1 columns
  uint32_t block_x = 32;      // compile-time: workgroup width
  uint32_t block_y = 8;       // compile-time: workgroup height

  friend bool operator==(const NlmHorizontalSumPairInfo&,
                         const NlmHorizontalSumPairInfo&) = default;
};

// What a launch binds, described field by field in the record's table.
struct NlmHorizontalSumPairArgs {
  gpu::BufferView input_fwd, input_bwd, output_fwd, output_bwd;
};

RecordTable<NlmHorizontalSumPairArgs> record_table(const NlmHorizontalSumPairInfo& info);
std::string debug_text(const NlmHorizontalSumPairInfo& info);

gpu::GpuResult<gpu::KernelSpec> kernel_spec(const NlmHorizontalSumPairInfo& info);

// Queues one pass: workgroups of block_x x block_y threads covering the frame.
gpu::GpuResult<void> launch(gpu::GpuClient& client, const gpu::PreparedKernel& kernel,
                            const NlmHorizontalSumPairInfo& info,
                            const NlmHorizontalSumPairArgs& args);
gpu::GpuResult<void> launch(gpu::GpuClient& client, const NlmHorizontalSumPairInfo& info,
                            const NlmHorizontalSumPairArgs& args);

}  // namespace lumivex::core::kernels::nlmeans
