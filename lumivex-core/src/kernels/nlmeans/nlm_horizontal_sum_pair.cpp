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
  using A = NlmHorizontalSumArgs;
  t.record("NlmHorizontalSumPairInfo");
  detail::horizontal_sum_fields(t, info.width, info.height, info.patch_radius, info.block_x,
                                info.block_y, true);
  t.buffer("input_fwd", gpu::ElemType::Float, gpu::Access::ReadOnly, &A::input_fwd,
           "float [height x width]: forward distance plane");
  t.buffer("input_bwd", gpu::ElemType::Float, gpu::Access::ReadOnly, &A::input_bwd,
           "float [height x width]: backward distance plane");
  t.buffer("output_fwd", gpu::ElemType::Float, gpu::Access::WriteOnly, &A::output_fwd,
           "float [height x width]: forward horizontal-sum plane");
  t.buffer("output_bwd", gpu::ElemType::Float, gpu::Access::WriteOnly, &A::output_bwd,
           "float [height x width]: backward horizontal-sum plane");
};

}  // namespace

RecordTable<NlmHorizontalSumArgs> record_table(const NlmHorizontalSumPairInfo& info) {
  return collect<NlmHorizontalSumArgs>(kRecord, info);
}

std::string debug_text(const NlmHorizontalSumPairInfo& info) { return record_text(kRecord, info); }

gpu::GpuResult<gpu::KernelSpec> kernel_spec(const NlmHorizontalSumPairInfo& info) {
  // The body is the family's, built with PAIR (nlm_horizontal_sum.cpp).
  auto spec = detail::horizontal_sum_family_spec(kName, info.width, info.height, info.patch_radius,
                                                 info.block_x, info.block_y, true);
  if (!spec) return spec;
  const uint32_t tile_len =
      detail::horizontal_tile_len(info.block_x, info.block_y, info.patch_radius);
  write_spec(kRecord, info, *spec);
  spec->shared = {{"tile_fwd", gpu::ElemType::Float, tile_len},
                  {"tile_bwd", gpu::ElemType::Float, tile_len}};
  return spec;
}

gpu::GpuResult<void> launch(gpu::GpuClient& client, const gpu::PreparedKernel& kernel,
                            const NlmHorizontalSumPairInfo& info, const gpu::BufferView& input_fwd,
                            const gpu::BufferView& input_bwd, const gpu::BufferView& output_fwd,
                            const gpu::BufferView& output_bwd) {
  NlmHorizontalSumArgs args;
  args.input_fwd = input_fwd;
  args.input_bwd = input_bwd;
  args.output_fwd = output_fwd;
  args.output_bwd = output_bwd;
  return launch_record(client, kernel,
                       image_grid(info.width, info.height, {info.block_x, info.block_y, 1}),
                       kRecord, info, args);
}

gpu::GpuResult<void> launch(gpu::GpuClient& client, const NlmHorizontalSumPairInfo& info,
                            const gpu::BufferView& input_fwd, const gpu::BufferView& input_bwd,
                            const gpu::BufferView& output_fwd, const gpu::BufferView& output_bwd) {
  return prepare_and_launch(client, info, input_fwd, input_bwd, output_fwd, output_bwd);
}

}  // namespace lumivex::core::kernels::nlmeans
