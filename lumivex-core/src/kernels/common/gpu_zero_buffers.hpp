// gpu_zero_buffers: clears the three NL-means accumulators of a stream
// (accum, weight_sum, max_weight) to 0.0 in one launch, before every
// accumulation pass.
//
// Owns: GpuZeroBuffersInfo, GpuZeroBuffersArgs and the kernel GpuZeroBuffers
// (kernel.hpp). Depends on: the GPU runtime's kernel descriptions. Thread
// safety: records and descriptions are values.
#pragma once

#include <cstdint>
#include <string_view>

#include "kernels/common/kernel.hpp"
#include "kernels/common/launch_shape.hpp"
#include "lumivex/checked_size.hpp"

namespace lumivex::core::kernels {

struct GpuZeroBuffers;

// accum_len >= weight_len (accum_len = width x height x N, weight_len =
// width x height).
struct GpuZeroBuffersInfo {
  using Kernel = GpuZeroBuffers;

  uint32_t accum_len = 0;      // compile-time: floats of accum to clear
  uint32_t weight_len = 0;     // compile-time: floats of weight_sum and max_weight
  uint32_t total_threads = 0;  // compile-time: grid-stride step, workgroups x 256

  // The record for a frame of `pixels` pixels with `lanes` floats per pixel;
  // the grid follows accum, the longer length. Refused when accum's length
  // does not fit 32 bits.
  static gpu::GpuResult<GpuZeroBuffersInfo> for_frame(CheckedSize pixels, uint32_t lanes);
  friend bool operator==(const GpuZeroBuffersInfo&, const GpuZeroBuffersInfo&) = default;
};

struct GpuZeroBuffersArgs {
  gpu::BufferView accum, weight_sum, max_weight;
};

struct GpuZeroBuffers {
  using Args = GpuZeroBuffersArgs;
  static constexpr std::string_view kName = "gpu_zero_buffers";

  static void table(auto& t, auto& info) {
    using A = GpuZeroBuffersArgs;
    t.record("GpuZeroBuffersInfo");
    t.field("accum_len", info.accum_len, as_uint("ACCUM_LEN"));
    t.field("weight_len", info.weight_len, as_uint("WEIGHT_LEN"));
    t.field("total_threads", info.total_threads, as_uint("TOTAL_THREADS"));
    t.buffer("accum", gpu::ElemType::Float, gpu::Access::WriteOnly, &A::accum,
             "float [>= accum_len]: the accumulator of N-lane vectors, as floats",
             Extent{.elements = info.accum_len});
    t.buffer("weight_sum", gpu::ElemType::Float, gpu::Access::WriteOnly, &A::weight_sum,
             "float [>= weight_len]: one float per pixel", Extent{.elements = info.weight_len});
    t.buffer("max_weight", gpu::ElemType::Float, gpu::Access::WriteOnly, &A::max_weight,
             "float [>= weight_len]: one float per pixel", Extent{.elements = info.weight_len});
  }
  static gpu::GpuResult<gpu::KernelSpec> describe(const GpuZeroBuffersInfo& info);
  // (total_threads / 256) workgroups of 256 threads.
  static gpu::GpuResult<gpu::LaunchGrid> grid(const GpuZeroBuffersInfo& info) {
    return element_grid(kName, info.accum_len, info.total_threads);
  }
};

}  // namespace lumivex::core::kernels
