/*
 * Turns an NlmFusedSingleWindowInfo record into a kernel description and queues it on the GPU
 * client. One builder in detail serves two variants, with and without a separate reference buffer;
 * the public kernel_spec and launch here use the one without. A launch checks the record, builds
 * the description from it, then passes buffers and scalars by position, so their order in the
 * builder and in launch has to stay the same.
 */
#include "nlmeans/kernels/nlm_fused_single_window.hpp"

#include <array>
#include <string>
#include <string_view>

#include "nlmeans/kernels/fused_single_window_source.hpp"
#include "nlmeans/kernels/fused_window_checks.hpp"
#include "nlmeans/kernels/helpers.hpp"
#include "nlmeans/kernels/launch_shape.hpp"

namespace lumivex::core::nlmeans::kernels {

namespace {

constexpr std::string_view kName = "nlm_fused_single_window";
constexpr std::string_view kRefName = "nlm_fused_single_window_ref";

}  // namespace

// Each tile position costs one pixel of n floats plus one float distance, 4n + 4 bytes, matching
// the two shared arrays in the spec builder. A 20 x 20 tile with n = 4 takes 400 x 20 = 8000
// bytes. Widening halo.w first keeps the product in 64 bits.
uint64_t shared_bytes(const NlmFusedSingleWindowInfo& info) {
  const FusedTile halo = fused_tile(info.block_x, info.block_y, info.patch_radius);
  return uint64_t{halo.w} * halo.h * (4 * info.n + 4);
}

namespace detail {

gpu::GpuResult<gpu::KernelSpec> fused_single_window_spec(const NlmFusedSingleWindowInfo& info,
                                                         bool use_reference) {
  const std::string_view name = use_reference ? kRefName : kName;
  if (auto ok = check_fused_window(name, info); !ok) return std::unexpected(ok.error());
  // The result is dereferenced untested, which relies on the check above having refused every n
  // that pixel_elem cannot map.
  const gpu::ElemType pix = *pixel_elem(name, info.n);
  const FusedTile halo = fused_tile(info.block_x, info.block_y, info.patch_radius);
  gpu::KernelSpec spec;
  // Only n and the variant enter the name; sizes and radii reach the kernel as constants, so
  // records differing in those share a name.
  spec.name = std::string(name) + "_n_" + std::to_string(info.n);
  spec.group = {info.block_x, info.block_y, 1};
  spec.buffers.push_back({"input_frames", pix, gpu::Access::ReadOnly});
  // When present, the reference takes the second place and moves every later buffer back by one,
  // so a caller of that variant must bind six buffers instead of five.
  if (use_reference) spec.buffers.push_back({"reference", pix, gpu::Access::ReadOnly});
  spec.buffers.push_back({"accum", pix, gpu::Access::ReadWrite});
  spec.buffers.push_back({"weight_sum", gpu::ElemType::Float, gpu::Access::ReadWrite});
  spec.buffers.push_back({"max_weight", gpu::ElemType::Float, gpu::Access::ReadWrite});
  spec.buffers.push_back({"spatial_offset_lut", gpu::ElemType::Float, gpu::Access::ReadOnly});
  spec.scalars = {{"frame_t", gpu::ScalarType::Uint}, {"h2_inv_norm", gpu::ScalarType::Float}};
  // Any change to these arrays has to be repeated in shared_bytes, which computes their size
  // separately.
  spec.shared = {{"centre_tile", pix, halo.w * halo.h},
                 {"dist_tile", gpu::ElemType::Float, halo.w * halo.h}};
  // WINDOW here comes from the search radius, not the patch radius as in the separable sum
  // kernels: a search radius of 3 gives 7 offsets per axis, the centre included.
  spec.consts = {const_int("LANES", static_cast<int64_t>(info.n)),
                 const_u32("WIDTH", info.width),
                 const_u32("HEIGHT", info.height),
                 const_int("CHANNELS", info.channels),
                 const_u32("PATCH_RADIUS", info.patch_radius),
                 const_int("SEARCH_SPAN", info.search_radius),
                 const_u32("BLOCK_X", info.block_x),
                 const_u32("BLOCK_Y", info.block_y),
                 const_bool("USE_REFERENCE", use_reference),
                 const_u32("HALO_W", halo.w),
                 const_u32("HALO_H", halo.h),
                 const_u32("HALO_SIZE", halo.w * halo.h),
                 const_u32("WINDOW", 2 * info.search_radius + 1)};
  spec.includes = {kPixelSource, kFrameAccessSource, kDistanceSource, kWeightSource};
  spec.body = fused_single_window_body();
  return spec;
}

// The caller passes the record name, so records of different names can print the same fields in
// the same order.
std::string fused_single_window_text(std::string_view record,
                                     const NlmFusedSingleWindowInfo& info) {
  return FieldText(record)
      .field("n", info.n)
      .field("width", info.width)
      .field("height", info.height)
      .field("channels", info.channels)
      .field("patch_radius", info.patch_radius)
      .field("search_radius", info.search_radius)
      .field("block_x", info.block_x)
      .field("block_y", info.block_y)
      .done();
}

}  // namespace detail

std::string debug_text(const NlmFusedSingleWindowInfo& info) {
  return detail::fused_single_window_text("NlmFusedSingleWindowInfo", info);
}

gpu::GpuResult<gpu::KernelSpec> kernel_spec(const NlmFusedSingleWindowInfo& info) {
  return detail::fused_single_window_spec(info, false);
}

gpu::GpuResult<void> launch(gpu::GpuClient& client, const NlmFusedSingleWindowInfo& info,
                            const gpu::BufferView& input, const gpu::BufferView& accum,
                            const gpu::BufferView& weight_sum, const gpu::BufferView& max_weight,
                            uint32_t frame_t, float h2_inv_norm,
                            const gpu::BufferView& spatial_offset_lut) {
  // A refused record returns here, before anything is queued.
  auto spec = kernel_spec(info);
  if (!spec) return std::unexpected(spec.error());
  // Buffers bind in the description's order; the table is a buffer listed
  // after the scalars in the record.
  const std::array bindings{input, accum, weight_sum, max_weight, spatial_offset_lut};
  // Same order as spec.scalars: frame_t as uint, then h2_inv_norm as float.
  const std::array<gpu::ScalarValue, 2> scalars{frame_t, h2_inv_norm};
  return client.launch(*spec, image_grid(info.width, info.height, spec->group), bindings, scalars);
}

}  // namespace lumivex::core::nlmeans::kernels
