// nlm_mc_pair_zero: stores 0 into every element of one vector field, the
// motion of an adjacent pair whose newer frame repeats the older one.
//
// Owns: NlmMcPairZeroInfo, its arguments and the kernel NlmMcPairZero
// (kernel.hpp). Depends on: the GPU runtime's kernel descriptions and the
// motion launcher. Thread safety: records and descriptions are values.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "kernels/common/kernel.hpp"
#include "kernels/common/launch_shape.hpp"
#include "kernels/common/zero_fill.hpp"
#include "kernels/motion/launcher.hpp"
#include "lumivex/gpu/kernel.hpp"

namespace lumivex::core::kernels::motion {
struct NlmMcPairZero;

struct NlmMcPairZeroInfo {
  using Kernel = NlmMcPairZero;

  uint32_t length = 0;         // compile-time: elements to clear, 2 x blocks_x x blocks_y
  uint32_t total_threads = 0;  // compile-time: grid-stride step, workgroups x 256

  // The record of a field of `length` elements with its launch-shape step.
  static NlmMcPairZeroInfo for_length(uint32_t length);
  friend bool operator==(const NlmMcPairZeroInfo&, const NlmMcPairZeroInfo&) = default;
};

struct NlmMcPairZeroArgs {
  gpu::BufferView dst;
};

struct NlmMcPairZero {
  using Args = NlmMcPairZeroArgs;
  static constexpr std::string_view kName = "nlm_mc_pair_zero";

  static void table(auto& t, auto& info) {
    t.record("NlmMcPairZeroInfo");
    zero_fill_fields<NlmMcPairZeroArgs>(t, info, gpu::ElemType::Int,
                                        "int [>= length]: the direction field to clear");
  }
  static gpu::GpuResult<gpu::KernelSpec> describe(const NlmMcPairZeroInfo& info);
  // total_threads / 256 workgroups of 256 threads.
  static gpu::GpuResult<gpu::LaunchGrid> grid(const NlmMcPairZeroInfo& info) {
    return element_grid(kName, info.length, info.total_threads);
  }
};

}  // namespace lumivex::core::kernels::motion
