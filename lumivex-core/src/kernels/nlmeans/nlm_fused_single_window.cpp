#include "kernels/nlmeans/nlm_fused_single_window.hpp"

#include <array>
#include <string>
#include <string_view>

#include "kernels/common/launch_shape.hpp"
#include "kernels/common/prepared_launch.hpp"

namespace lumivex::core::kernels::nlmeans {

uint64_t shared_bytes(const NlmFusedSingleWindowInfo& info) {
  return fused_window_shared_bytes(detail::fields_of(info), false);
}

namespace detail {

FusedWindowFields fields_of(const NlmFusedSingleWindowInfo& i) {
  return {.n = i.n,
          .width = i.width,
          .height = i.height,
          .channels = i.channels,
          .patch_radius = i.patch_radius,
          .search_radius = i.search_radius,
          .block_x = i.block_x,
          .block_y = i.block_y};
}

}  // namespace detail

namespace {

constexpr auto kRecord = [](auto& t, const NlmFusedSingleWindowInfo& info) {
  fused_window_fields(
      t, info.use_reference ? "NlmFusedSingleWindowRefInfo" : "NlmFusedSingleWindowInfo",
      detail::fields_of(info), std::nullopt, info.use_reference);
};

}  // namespace

RecordTable<FusedWindowArgs> record_table(const NlmFusedSingleWindowInfo& info) {
  return collect<FusedWindowArgs>(kRecord, info);
}

std::string debug_text(const NlmFusedSingleWindowInfo& info) { return record_text(kRecord, info); }

gpu::GpuResult<gpu::KernelSpec> kernel_spec(const NlmFusedSingleWindowInfo& info, WindowForm form) {
  return fused_window_spec(
      info.use_reference ? "nlm_fused_single_window_ref" : "nlm_fused_single_window",
      detail::fields_of(info), std::nullopt, info.use_reference, form);
}

gpu::GpuResult<void> launch(gpu::GpuClient& client, const gpu::PreparedKernel& kernel,
                            const NlmFusedSingleWindowInfo& info, const FusedWindowArgs& args) {
  return launch_record(client, kernel,
                       image_grid(info.width, info.height, {info.block_x, info.block_y, 1}),
                       kRecord, info, args);
}

gpu::GpuResult<void> launch(gpu::GpuClient& client, const NlmFusedSingleWindowInfo& info,
                            const FusedWindowArgs& args) {
  return prepare_and_launch(client, info, args);
}

}  // namespace lumivex::core::kernels::nlmeans
