// nlm_noise_partial: how noisy one frame of the ring is, block by block. For
// every interior pixel it forms per lane the 3x3 residual 4c - 2(N + S + E +
// W) + (NE + NW + SE + SW) (the outer product of the second difference 1 -2 1
// with itself, which cancels any sum of a function of x and one of y) and
// adds |residual| over each 32 x 8 block into one record of four floats.
//
// Owns: NlmNoisePartialInfo, its kernel description and its launch. Depends
// on: the GPU runtime's client and kernel descriptions, ../helpers.hpp.
// Thread safety: records and descriptions are values; a launch uses the
// caller's client, which one thread uses at a time.
#pragma once

#include <cstdint>
#include <string>

#include "kernels/common/record_table.hpp"
#include "kernels/noise/record_layouts.hpp"
#include "lumivex/checked_size.hpp"
#include "lumivex/gpu/client.hpp"
#include "lumivex/gpu/kernel.hpp"

namespace lumivex::core::kernels::noise {

struct NlmNoisePartialArgs;

// Argument record of nlm_noise_partial, described field by field in
// record_table (nlm_noise_partial.cpp). Every launch writes every record.
struct NlmNoisePartialInfo {
  using Args = NlmNoisePartialArgs;  // its launch arguments

  uint64_t n = 1;         // lanes per pixel vector: 1, 2 or 4
  uint32_t width = 0;     // compile-time: frame width
  uint32_t height = 0;    // compile-time: frame height
  uint32_t channels = 1;  // compile-time: lanes that carry a channel, 1 to 3, at most n
  uint32_t block_x = 32;  // compile-time: block width and workgroup width
  uint32_t block_y = 8;   // compile-time: block height and workgroup height

  uint32_t blocks_x() const { return ceil_div(width, block_x); }
  uint32_t blocks_y() const { return ceil_div(height, block_y); }
  friend bool operator==(const NlmNoisePartialInfo&, const NlmNoisePartialInfo&) = default;
};

// "nlm_noise_partial_n_" and n: the kernel's build name.
std::string build_name(const NlmNoisePartialInfo& info);

// What a launch binds and passes.
struct NlmNoisePartialArgs {
  gpu::BufferView input;
  gpu::BufferView partials;
  uint32_t frame = 0;
};

RecordTable<NlmNoisePartialArgs> record_table(const NlmNoisePartialInfo& info);

// The record's compile-time fields as text, for diagnostics.
std::string debug_text(const NlmNoisePartialInfo& info);

gpu::GpuResult<gpu::KernelSpec> kernel_spec(const NlmNoisePartialInfo& info);

// Queues one measurement of slot `frame`: one workgroup of block_x x block_y
// threads per block.
gpu::GpuResult<void> launch(gpu::GpuClient& client, const NlmNoisePartialInfo& info,
                            const NlmNoisePartialArgs& args);

}  // namespace lumivex::core::kernels::noise
