// gpu_copy: copies one run of 32-bit floats from one buffer into another (or
// into the same one), each side from its own element offset. The stream uses
// it to repeat a ring slot into the next one and to seed the centre slot of
// the motion-compensated rings. Source and destination ranges are disjoint
// or identical, never partly overlapping (the result would depend on thread
// order).
//
// Owns: GpuCopyInfo, GpuCopyArgs and the kernel GpuCopy (kernel.hpp). Depends
// on: the GPU runtime's kernel descriptions. Thread safety: records and
// descriptions are values.
#pragma once

#include <cstdint>
#include <string_view>

#include "kernels/common/kernel.hpp"
#include "kernels/common/launch_shape.hpp"

namespace lumivex::core::kernels {

struct GpuCopy;

struct GpuCopyInfo {
  using Kernel = GpuCopy;

  uint32_t length = 0;         // compile-time: floats to copy
  uint32_t total_threads = 0;  // compile-time: grid-stride step, workgroups x 256

  // The record of a copy of `length` floats with its launch-shape step.
  static GpuCopyInfo for_length(uint32_t length);
  friend bool operator==(const GpuCopyInfo&, const GpuCopyInfo&) = default;
};

struct GpuCopyArgs {
  gpu::BufferView src, dst;
  Scalar<uint32_t> src_offset, dst_offset;
};

struct GpuCopy {
  using Args = GpuCopyArgs;
  static constexpr std::string_view kName = "gpu_copy";

  static void table(auto& t, auto& info) {
    using A = GpuCopyArgs;
    t.record("GpuCopyInfo");
    t.field("length", info.length, as_uint("LENGTH"));
    t.field("total_threads", info.total_threads, as_uint("TOTAL_THREADS"));
    t.buffer("src", gpu::ElemType::Float, gpu::Access::ReadOnly, &A::src,
             "float [>= src_offset + length]: the source, a flat float array",
             Extent{.elements = info.length});
    t.buffer("dst", gpu::ElemType::Float, gpu::Access::WriteOnly, &A::dst,
             "float [>= dst_offset + length]: the destination, the same view or another",
             Extent{.elements = info.length});
    t.scalar("src_offset", &A::src_offset, "first source element");
    t.scalar("dst_offset", &A::dst_offset, "first destination element");
  }
  static gpu::GpuResult<gpu::KernelSpec> describe(const GpuCopyInfo& info);
  // (total_threads / 256) workgroups of 256 threads.
  static gpu::GpuResult<gpu::LaunchGrid> grid(const GpuCopyInfo& info) {
    return element_grid(kName, info.length, info.total_threads);
  }
};

}  // namespace lumivex::core::kernels
