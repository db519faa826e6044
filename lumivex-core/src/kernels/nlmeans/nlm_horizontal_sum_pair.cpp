#include "kernels/nlmeans/nlm_horizontal_sum_pair.hpp"

#include <array>
#include <string>
#include <string_view>

#include "kernels/common/launch_shape.hpp"
#include "kernels/common/prepared_launch.hpp"
#include "kernels/nlmeans/nlm_horizontal_sum.hpp"

namespace lumivex::core::kernels::nlmeans {

namespace {

constexpr std::string_view kName = "nlm_horizontal_sum_pair";

constexpr auto kRecord = [](auto& t, const NlmHorizontalSumPairInfo& info) {
  using A = NlmHorizontalSumPairArgs;
  t.record("NlmHorizontalSumPairInfo");
  detail::horizontal_sum_fields(t, info.width, info.height, info.patch_radius, info.block_x,
                                info.block_y, true);
  t.buffer("input_fwd", gpu::ElemType::Float, gpu::Access::ReadOnly, &A::input_fwd,
           "float [height x width]: forward distance plane", plane_extent(info.width, info.height));
  t.buffer("input_bwd", gpu::ElemType::Float, gpu::Access::ReadOnly, &A::input_bwd,
           "float [height x width]: backward distance plane",
           plane_extent(info.width, info.height));
  t.buffer("output_fwd", gpu::ElemType::Float, gpu::Access::WriteOnly, &A::output_fwd,
           "float [height x width]: forward horizontal-sum plane",
           plane_extent(info.width, info.height));
  t.buffer("output_bwd", gpu::ElemType::Float, gpu::Access::WriteOnly, &A::output_bwd,
           "float [height x width]: backward horizontal-sum plane",
           plane_extent(info.width, info.height));
};

}  // namespace

RecordTable<NlmHorizontalSumPairArgs> record_table(const NlmHorizontalSumPairInfo& info) {
  return collect<NlmHorizontalSumPairArgs>(kRecord, info);
}

std::string debug_text(const NlmHorizontalSumPairInfo& info) { return record_text(kRecord, info); }

gpu::GpuResult<gpu::KernelSpec> kernel_spec(const NlmHorizontalSumPairInfo& info) {
  // The body is the family's, built with PAIR (nlm_horizontal_sum.cpp).
  auto spec = detail::horizontal_sum_family_spec(kName, info.width, info.height, info.block_x,
                                                 info.block_y);
  if (!spec) return spec;
  const uint32_t tile_len =
      detail::horizontal_tile_len(info.block_x, info.block_y, info.patch_radius);
  write_spec(kRecord, info, *spec);
  spec->shared = {{"tile_fwd", gpu::ElemType::Float, tile_len},
                  {"tile_bwd", gpu::ElemType::Float, tile_len}};
  return spec;
}

gpu::GpuResult<void> launch(gpu::GpuClient& client, const gpu::PreparedKernel& kernel,
                            const NlmHorizontalSumPairInfo& info,
                            const NlmHorizontalSumPairArgs& args) {
  return launch_record(client, kernel,
                       image_grid(info.width, info.height, {info.block_x, info.block_y, 1}),
                       kRecord, info, args);
}

gpu::GpuResult<void> launch(gpu::GpuClient& client, const NlmHorizontalSumPairInfo& info,
                            const NlmHorizontalSumPairArgs& args) {
  return prepare_and_launch(client, info, args);
}

}  // namespace lumivex::core::kernels::nlmeans
