#include "kernels/nlmeans/nlm_vweight_pair_accumulate.hpp"

#include <array>
#include <string>
#include <string_view>

#include "kernels/common/helpers.hpp"
#include "kernels/common/launch_shape.hpp"
#include "kernels/common/record_checks.hpp"
#include "kernels/nlmeans/nlm_vertical_weight.hpp"

namespace lumivex::core::kernels::nlmeans {

namespace {

constexpr std::string_view kName = "nlm_vweight_pair_accumulate";

// The record's table. The tile's fields and constants are the vertical
// family's; n and use_confidence, first among the fields, become their
// constants after the family's.
constexpr auto kRecord = [](auto& t, const NlmVweightPairAccumulateInfo& info) {
  using A = NlmVweightPairAccumulateArgs;
  const gpu::ElemType pix = pixel_elem_of(info.n);
  t.record("NlmVweightPairAccumulateInfo");
  t.field("n", info.n);
  t.flag("use_confidence", info.use_confidence);
  detail::vertical_family_fields(t, info.width, info.height, info.patch_radius, info.block_x,
                                 info.block_y, true);
  t.derived(as_int("LANES"), static_cast<double>(info.n), "lanes per pixel vector");
  t.derived(as_bool("USE_CONFIDENCE"), info.use_confidence, "the weights by block confidence");
  t.field("step", info.step, as_uint("STEP"));
  t.field("blocks_x", info.blocks_x, as_uint("BLOCKS_X"));
  t.field("blocks_y", info.blocks_y, as_uint("BLOCKS_Y"));
  t.buffer("hsum_fwd", gpu::ElemType::Float, gpu::Access::ReadOnly, &A::hsum_fwd,
           "float [height x width]: forward horizontal sums, around p",
           plane_extent(info.width, info.height));
  t.buffer("hsum_bwd", gpu::ElemType::Float, gpu::Access::ReadOnly, &A::hsum_bwd,
           "float [height x width]: backward horizontal sums, around p - q",
           plane_extent(info.width, info.height));
  t.buffer("input_frames", pix, gpu::Access::ReadOnly, &A::input,
           "PIX [slots x height x width]: the frame ring the values come from (or its "
           "motion-compensated copy)",
           frame_extent(info.width, info.height, info.n));
  t.buffer("accum", pix, gpu::Access::ReadWrite, &A::accum,
           "PIX [height x width]: value accumulator",
           frame_extent(info.width, info.height, info.n));
  t.buffer("weight_sum", gpu::ElemType::Float, gpu::Access::ReadWrite, &A::weight_sum,
           "float [height x width]: weight-sum accumulator", plane_extent(info.width, info.height));
  t.buffer("max_weight", gpu::ElemType::Float, gpu::Access::ReadWrite, &A::max_weight,
           "float [height x width]: largest-weight accumulator",
           plane_extent(info.width, info.height));
  t.buffer("conf_fwd", gpu::ElemType::Float, gpu::Access::ReadOnly, &A::conf_fwd,
           "float [blocks_y x blocks_x]: confidence of the forward neighbour's blocks; read only "
           "with use_confidence; without, one placeholder may stand for both",
           info.use_confidence ? Extent{uint64_t{info.blocks_x} * info.blocks_y} : Extent{1},
           Binding::MayAlias);
  t.buffer("conf_bwd", gpu::ElemType::Float, gpu::Access::ReadOnly, &A::conf_bwd,
           "float [blocks_y x blocks_x]: the same for the backward one",
           info.use_confidence ? Extent{uint64_t{info.blocks_x} * info.blocks_y} : Extent{1},
           Binding::MayAlias);
  t.scalar("frame_fwd", &A::frame_fwd, "slot of the forward partner frame (partners at p + q)");
  t.scalar("frame_bwd", &A::frame_bwd, "slot of the backward partner frame (partners at p - q)");
  t.scalar("q_x", &A::q_x, "the offset q, x");
  t.scalar("q_y", &A::q_y, "the offset q, y");
  t.scalar("h2_inv_norm", &A::h2_inv_norm, "weight normaliser");
  t.scalar("noise_offset", &A::noise_offset, "distance offset, the same for every pair");
};

}  // namespace

RecordTable<NlmVweightPairAccumulateArgs> record_table(const NlmVweightPairAccumulateInfo& info) {
  return collect<NlmVweightPairAccumulateArgs>(kRecord, info);
}

uint32_t alias_mask(const NlmVweightPairAccumulateInfo& info) {
  return kernels::alias_mask(kRecord, info);
}

std::string debug_text(const NlmVweightPairAccumulateInfo& info) {
  return record_text(kRecord, info);
}

gpu::GpuResult<gpu::KernelSpec> kernel_spec(const NlmVweightPairAccumulateInfo& info) {
  if (auto ok = check_size(kName, info.n, info.width, info.height); !ok) {
    return std::unexpected(ok.error());
  }
  if (auto ok = check_block(kName, info.block_x, info.block_y); !ok) {
    return std::unexpected(ok.error());
  }
  if (info.use_confidence && (info.step == 0 || info.blocks_x == 0 || info.blocks_y == 0)) {
    return record_fault(kName, "a confidence grid needs a step and at least one block per axis");
  }
  // The body is the vertical family's, built with PAIR (nlm_vertical_weight.cpp).
  gpu::KernelSpec spec =
      detail::vertical_family_spec(std::string(kName) + "_n_" + std::to_string(info.n),
                                   info.patch_radius, info.block_x, info.block_y, true);
  write_spec(kRecord, info, spec);
  spec.includes = {kPixelSource, kFrameAccessSource, kWeightSource, kAccumulatePairSource};
  return spec;
}

gpu::GpuResult<void> launch(gpu::GpuClient& client, const gpu::PreparedKernel& kernel,
                            const NlmVweightPairAccumulateInfo& info,
                            const NlmVweightPairAccumulateArgs& args) {
  return launch_record(client, kernel,
                       image_grid(info.width, info.height, {info.block_x, info.block_y, 1}),
                       kRecord, info, args);
}

gpu::GpuResult<void> launch(gpu::GpuClient& client, const NlmVweightPairAccumulateInfo& info,
                            const NlmVweightPairAccumulateArgs& args) {
  auto spec = kernel_spec(info);
  if (!spec) return std::unexpected(spec.error());
  return launch_record(client, *spec,
                       image_grid(info.width, info.height, {info.block_x, info.block_y, 1}),
                       kRecord, info, args);
}

}  // namespace lumivex::core::kernels::nlmeans
