#include "streams/nl4d/records.hpp"

#include "analysis/motion/regularise.hpp"

namespace lumivex::core::streams::nl4d {
namespace {

template <class Spec>
Result<void> add(std::vector<gpu::KernelSpec>& specs, Spec spec) {
  if (!spec) return std::unexpected(spec.error().error());
  specs.push_back(std::move(*spec));
  return {};
}

}  // namespace

Result<kernels::collab::CollabZeroAccumInfo> zero_record(const Nl4dGeometry& g) {
  auto info = kernels::collab::CollabZeroAccumInfo::for_frame(g.pixels(), g.stored_ch, g.packed);
  if (!info) return std::unexpected(info.error().error());
  return *info;
}

kernels::collab::CollabNormaliseInfo normalise_record(const Nl4dGeometry& g) {
  return {.n = g.stored_ch,
          .width = g.width,
          .height = g.height,
          .channels = g.channels,
          .stored_ch = g.stored_ch,
          .packed = g.packed};
}

Result<kernels::collab::fused::CollabFusedInfo> fused_record(const FusedSettings& s) {
  const Nl4dGeometry& g = *s.geometry;
  const analysis::motion::MotionCtx& m = *s.motion;
  const auto mv_stride = model::index32(m.mv_field_stride() / 4, "a vector field's stride");
  if (!mv_stride) return std::unexpected(mv_stride.error());
  const auto conf_stride = model::index32(m.confidence_stride() / 4, "a confidence field's stride");
  if (!conf_stride) return std::unexpected(conf_stride.error());
  kernels::collab::fused::CollabFusedInfo info;
  info.n = g.stored_ch;
  info.warp_uniform = s.warp_uniform;
  info.radius = g.radius;
  info.grid_frames = g.grid_frames();
  info.refine = s.params->refine;
  info.mv_stride = *mv_stride;
  info.conf_stride = *conf_stride;
  info.blk_step = m.step;
  info.blksize = m.blksize;
  info.blocks_x = m.blocks_x;
  info.blocks_y = m.blocks_y;
  info.width = g.width;
  info.height = g.height;
  info.channels = g.channels;
  info.k_max = 8;
  info.stored_ch = g.stored_ch;
  info.spatial_radius = s.params->spatial_radius;
  info.refs_x = g.refs_x;
  info.map_cols = g.map_cols;
  info.map_rows = g.map_rows;
  info.pooled = s.params->pooled;
  info.packed = g.packed;
  return info;
}

Result<void> queue_collab_fused(gpu::GpuClient& client, const FusedSettings& settings,
                                const kernels::collab::fused::CollabFusedArgs& args) {
  const auto info = fused_record(settings);
  if (!info) return std::unexpected(info.error());
  auto ok = kernels::collab::fused::launch(client, *info, args, settings.form);
  if (!ok) return std::unexpected(ok.error().error());
  return {};
}

Result<std::vector<gpu::KernelSpec>> kernels_in_use(const FusedSettings& settings,
                                                    bool regularises) {
  const Nl4dGeometry& g = *settings.geometry;
  std::vector<gpu::KernelSpec> specs;
  const auto zero = zero_record(g);
  if (!zero) return std::unexpected(zero.error());
  if (auto ok = add(specs, kernels::collab::kernel_spec(*zero)); !ok) {
    return std::unexpected(ok.error());
  }
  if (auto ok = add(specs, kernels::collab::kernel_spec(normalise_record(g))); !ok) {
    return std::unexpected(ok.error());
  }
  const auto fused = fused_record(settings);
  if (!fused) return std::unexpected(fused.error());
  if (auto ok = add(specs, kernels::collab::fused::kernel_spec(*fused, settings.form)); !ok) {
    return std::unexpected(ok.error());
  }
  if (regularises) {
    const auto level0 = analysis::motion::level_dims(g.width, g.height, 0);
    if (auto ok = add(specs, kernels::motion::kernel_spec(
                                 analysis::motion::regularise_record(level0, *settings.motion),
                                 settings.form));
        !ok) {
      return std::unexpected(ok.error());
    }
  }
  return specs;
}

}  // namespace lumivex::core::streams::nl4d
