// nlm_horizontal_sum_pair: the second pass of the pair road. It applies the
// row sum of nlm_horizontal_sum to the forward and the backward distance
// planes of one offset pair in one launch (one tile load loop, one source
// index per entry, one barrier). It knows no offset: the backward plane keeps
// its indexing by the backward partner, and nlm_vweight_pair_accumulate
// applies the shift by -q when it reads the sums.
//
// Owns: NlmHorizontalSumPairInfo, NlmHorizontalSumPairArgs and the kernel
// NlmHorizontalSumPair (kernel.hpp). Depends on: the GPU runtime's kernel
// descriptions, nlm_horizontal_sum.hpp (the family). Thread safety: records and
// descriptions are values.
#pragma once

#include <cstdint>
#include <string_view>

#include "kernels/common/kernel.hpp"
#include "kernels/nlmeans/nlm_horizontal_sum.hpp"
#include "lumivex/gpu/kernel.hpp"

namespace lumivex::core::kernels::nlmeans {

struct NlmHorizontalSumPair;

struct NlmHorizontalSumPairInfo {
  using Kernel = NlmHorizontalSumPair;

  uint32_t width = 0;         // compile-time: frame width
  uint32_t height = 0;        // compile-time: frame height
  uint32_t patch_radius = 0;  // compile-time: P, a window of 2P + 1 columns
  uint32_t block_x = 32;      // compile-time: workgroup width
  uint32_t block_y = 8;       // compile-time: workgroup height

  friend bool operator==(const NlmHorizontalSumPairInfo&,
                         const NlmHorizontalSumPairInfo&) = default;
};

// Four distinct planes.
struct NlmHorizontalSumPairArgs {
  gpu::BufferView input_fwd, input_bwd, output_fwd, output_bwd;
};

struct NlmHorizontalSumPair {
  using Args = NlmHorizontalSumPairArgs;
  static constexpr std::string_view kName = "nlm_horizontal_sum_pair";

  static void table(auto& t, auto& info) {
    using A = NlmHorizontalSumPairArgs;
    t.record("NlmHorizontalSumPairInfo");
    detail::horizontal_sum_fields(t, info, true);
    t.buffer("input_fwd", gpu::ElemType::Float, gpu::Access::ReadOnly, &A::input_fwd,
             "float [height x width]: forward distance plane",
             plane_extent(info.width, info.height));
    t.buffer("input_bwd", gpu::ElemType::Float, gpu::Access::ReadOnly, &A::input_bwd,
             "float [height x width]: backward distance plane",
             plane_extent(info.width, info.height));
    t.buffer("output_fwd", gpu::ElemType::Float, gpu::Access::WriteOnly, &A::output_fwd,
             "float [height x width]: forward horizontal-sum plane",
             plane_extent(info.width, info.height));
    t.buffer("output_bwd", gpu::ElemType::Float, gpu::Access::WriteOnly, &A::output_bwd,
             "float [height x width]: backward horizontal-sum plane",
             plane_extent(info.width, info.height));
  }
  // The family's description (nlm_horizontal_sum.hpp), built with PAIR.
  static gpu::GpuResult<gpu::KernelSpec> describe(const NlmHorizontalSumPairInfo& info);
  // Workgroups of block_x x block_y threads covering the frame.
  static gpu::LaunchGrid grid(const NlmHorizontalSumPairInfo& info) {
    return image_grid(info.width, info.height, {.x = info.block_x, .y = info.block_y, .z = 1});
  }
};

}  // namespace lumivex::core::kernels::nlmeans
