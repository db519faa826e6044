#include "kernels/nlmeans/nlm_fused_pair_window.hpp"

#include <array>
#include <string>
#include <string_view>

#include "kernels/common/launch_shape.hpp"

namespace lumivex::core::kernels::nlmeans {

uint64_t shared_bytes(const NlmFusedPairAccumulateWindowInfo& info) {
  return fused_window_shared_bytes(detail::fields_of(info), true);
}

namespace detail {

FusedWindowFields fields_of(const NlmFusedPairAccumulateWindowInfo& i) {
  return {.n = i.n,
          .width = i.width,
          .height = i.height,
          .channels = i.channels,
          .patch_radius = i.patch_radius,
          .search_radius = i.search_radius,
          .block_x = i.block_x,
          .block_y = i.block_y};
}

FusedPairFields pair_fields_of(const NlmFusedPairAccumulateWindowInfo& i) {
  return {.use_confidence = i.use_confidence,
          .step = i.step,
          .blocks_x = i.blocks_x,
          .blocks_y = i.blocks_y};
}

}  // namespace detail

namespace {

constexpr auto kRecord = [](auto& t, const NlmFusedPairAccumulateWindowInfo& info) {
  fused_window_fields(t,
                      info.use_reference ? "NlmFusedPairAccumulateWindowRefInfo"
                                         : "NlmFusedPairAccumulateWindowInfo",
                      detail::fields_of(info), detail::pair_fields_of(info), info.use_reference);
};

}  // namespace

RecordTable<FusedWindowArgs> record_table(const NlmFusedPairAccumulateWindowInfo& info) {
  return collect<FusedWindowArgs>(kRecord, info);
}

std::string debug_text(const NlmFusedPairAccumulateWindowInfo& info) {
  return record_text(kRecord, info);
}

uint32_t alias_mask(const NlmFusedPairAccumulateWindowInfo& info) {
  return kernels::alias_mask(kRecord, info);
}

gpu::GpuResult<gpu::KernelSpec> kernel_spec(const NlmFusedPairAccumulateWindowInfo& info,
                                            WindowForm form) {
  return fused_window_spec(info.use_reference ? "nlm_fused_pair_accumulate_window_ref"
                                              : "nlm_fused_pair_accumulate_window",
                           detail::fields_of(info), detail::pair_fields_of(info),
                           info.use_reference, form);
}

gpu::GpuResult<void> launch(gpu::GpuClient& client, const gpu::PreparedKernel& kernel,
                            const NlmFusedPairAccumulateWindowInfo& info,
                            const FusedWindowArgs& args) {
  return launch_record(client, kernel,
                       image_grid(info.width, info.height, {info.block_x, info.block_y, 1}),
                       kRecord, info, args);
}

gpu::GpuResult<void> launch(gpu::GpuClient& client, const NlmFusedPairAccumulateWindowInfo& info,
                            const FusedWindowArgs& args) {
  // By description, so the runtime picks the specialisation of the bindings'
  // aliasing (one placeholder for both fields, or two fields).
  auto spec = kernel_spec(info);
  if (!spec) return std::unexpected(spec.error());
  return launch_record(client, *spec,
                       image_grid(info.width, info.height, {info.block_x, info.block_y, 1}),
                       kRecord, info, args);
}

}  // namespace lumivex::core::kernels::nlmeans
