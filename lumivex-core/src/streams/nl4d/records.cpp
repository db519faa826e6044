/*
 * Translates a stream's geometry, parameters and motion layout into kernel records, and those
 * records into the specs to compile. kernel_set builds the records once, kernels_in_use turns that
 * set into specs, and queue_collab_fused launches from the same set. Compilation and launch
 * therefore have to be given the same Nl4dKernelSet, or a launch could ask for a kernel that was
 * not prepared. Each builder stops at its first error and hands it to the caller.
 */
#include "streams/nl4d/records.hpp"

#include "analysis/motion/regularise.hpp"
#include "streams/frame_ring.hpp"
#include "streams/pending.hpp"

namespace lumivex::core::streams::nl4d {
namespace {

// Spec is deduced because each kernel_spec overload may return its own result type. On an error
// nothing is appended and the inner error is passed up.
template <class Spec>
Result<void> add(std::vector<gpu::KernelSpec>& specs, Spec spec) {
  if (!spec) return std::unexpected(spec.error().error());
  specs.push_back(std::move(*spec));
  return {};
}

}  // namespace

// Unlike normalise_record this can fail, since for_frame may refuse the frame's dimensions or
// layout.
Result<kernels::collab::CollabZeroAccumInfo> zero_record(const Nl4dGeometry& g) {
  auto info = kernels::collab::CollabZeroAccumInfo::for_frame(g.pixels(), g.stored_ch, g.layout);
  if (!info) return std::unexpected(info.error().error());
  return *info;
}

// n is the stored lane count, spare lanes included, while channels carries the real count
// separately.
kernels::collab::CollabNormaliseInfo normalise_record(const Nl4dGeometry& g) {
  return {.n = g.stored_ch,
          .width = g.width,
          .height = g.height,
          .channels = g.channels,
          .stored_ch = g.stored_ch,
          .layout = g.layout};
}

// The geometry, motion and params pointers are dereferenced without a check, so all three must be
// set. The numbers are read out during the call.
Result<kernels::collab::fused::CollabFusedInfo> fused_record(const FusedSettings& s) {
  const Nl4dGeometry& g = *s.geometry;
  const analysis::motion::MotionCtx& m = *s.motion;
  // The layout's stride is divided by 4 before index32 checks it, so 512 becomes 128 and the limit
  // applies to the quotient. The confidence stride is treated the same way.
  const auto mv_stride = model::index32(m.mv_field_stride() / 4, "a vector field's stride");
  if (!mv_stride) return std::unexpected(mv_stride.error());
  const auto conf_stride = model::index32(m.confidence_stride() / 4, "a confidence field's stride");
  if (!conf_stride) return std::unexpected(conf_stride.error());
  // These values are fixed when the set is built. A later change to refine, spatial_radius or
  // pooled does not reach the kernel until a new set is made, whereas c_min and lambda_ht are
  // passed with each launch.
  return kernels::collab::fused::CollabFusedInfo{.n = g.stored_ch,
                                                 .warp_uniform = s.warp_uniform,
                                                 .radius = g.radius,
                                                 .grid_frames = g.grid_frames(),
                                                 .refine = s.params->refine,
                                                 .mv_stride = *mv_stride,
                                                 .conf_stride = *conf_stride,
                                                 .blk_step = m.step,
                                                 .blksize = m.blksize,
                                                 .blocks_x = m.blocks_x,
                                                 .blocks_y = m.blocks_y,
                                                 .width = g.width,
                                                 .height = g.height,
                                                 .channels = g.channels,
                                                 .k_max = 8,
                                                 .stored_ch = g.stored_ch,
                                                 .spatial_radius = s.params->spatial_radius,
                                                 .refs_x = g.refs_x,
                                                 .map_cols = g.map_cols,
                                                 .map_rows = g.map_rows,
                                                 .pooled = s.params->pooled,
                                                 .layout = g.layout};
}

// Builds the required records first and then the optional ones. An error at any step returns no
// set at all, so a caller never holds one with only some of its records filled.
Result<Nl4dKernelSet> kernel_set(const FusedSettings& settings, bool regularises,
                                 std::optional<core::settings::Depth> output_depth) {
  const Nl4dGeometry& g = *settings.geometry;
  const auto zero = zero_record(g);
  if (!zero) return std::unexpected(zero.error());
  const auto fused = fused_record(settings);
  if (!fused) return std::unexpected(fused.error());
  std::optional<kernels::motion::Nl4dMvRegulariseInfo> regularise;
  if (regularises) {
    // Uses level 0 of the frame's dimensions together with the same motion context fused_record
    // reads, so both kernels describe the same vector field.
    regularise = analysis::motion::regularise_record(
        analysis::motion::level_dims(g.width, g.height, 0), *settings.motion);
  }
  // Both stay empty without an output depth and both are filled with one, because a failure in
  // either returns from the function.
  std::optional<kernels::GpuUnpackWireInfo> unpack;
  std::optional<kernels::GpuPackWireInfo> pack;
  if (output_depth) {
    // Unpacking needs the stored lanes and the ring length because it writes into the ring;
    // packing below is described by pixels, channels and depth alone.
    auto in = unpack_record({.width = g.width,
                             .height = g.height,
                             .channels = g.channels,
                             .lanes = g.stored_ch,
                             .slots = g.ring_len()},
                            *output_depth);
    if (!in) return std::unexpected(in.error());
    unpack = *in;
    auto out = pack_info(g.pixels(), g.channels, *output_depth);
    if (!out) return std::unexpected(out.error());
    pack = *out;
  }
  return Nl4dKernelSet{.zero = *zero,
                       .normalise = normalise_record(g),
                       .fused = *fused,
                       .regularise = regularise,
                       .unpack = unpack,
                       .pack = pack,
                       .form = settings.form,
                       .motion_form = settings.motion_form};
}

// The list holds the three required kernels first, then whichever optional ones the set contains,
// so its length runs from three to six. A failure returns the error and drops the specs gathered
// so far.
Result<std::vector<gpu::KernelSpec>> kernels_in_use(const Nl4dKernelSet& set) {
  // Every member by name: a kernel added to the set does not compile here
  // until it is listed.
  const auto& [zero, normalise, fused, regularise, unpack, pack, form, motion_form] = set;
  std::vector<gpu::KernelSpec> specs;
  if (auto ok = add(specs, kernels::collab::kernel_spec(zero)); !ok) {
    return std::unexpected(ok.error());
  }
  if (auto ok = add(specs, kernels::collab::kernel_spec(normalise)); !ok) {
    return std::unexpected(ok.error());
  }
  // collab_fused takes `form` and the regulariser takes `motion_form`. Swapping them would
  // compile, as both are DeviceForm, but would prepare the wrong variants.
  if (auto ok = add(specs, kernels::collab::fused::kernel_spec(fused, form)); !ok) {
    return std::unexpected(ok.error());
  }
  if (regularise) {
    if (auto ok = add(specs, kernels::motion::kernel_spec(*regularise, motion_form)); !ok) {
      return std::unexpected(ok.error());
    }
  }
  if (unpack) {
    if (auto ok = add(specs, kernels::kernel_spec(*unpack)); !ok) {
      return std::unexpected(ok.error());
    }
  }
  if (pack) {
    if (auto ok = add(specs, kernels::kernel_spec(*pack)); !ok) return std::unexpected(ok.error());
  }
  return specs;
}

// Passes set.fused and set.form, the same pair kernels_in_use describes, so the launch matches the
// compiled kernel. The caller adds the kernel's name to any error.
Result<void> queue_collab_fused(gpu::GpuClient& client, const Nl4dKernelSet& set,
                                const kernels::collab::fused::CollabFusedArgs& args) {
  auto ok = kernels::collab::fused::launch(client, set.fused, args, set.form);
  if (!ok) return std::unexpected(ok.error().error());
  return {};
}

}  // namespace lumivex::core::streams::nl4d
