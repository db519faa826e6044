/*
 * Builds the labelled list of kernel specs that the compile tests walk, crossing each kernel with
 * the lane counts, channel counts and sizes worth compiling. Nothing is compiled here: each entry
 * keeps the result of kernel_spec, so a refused configuration reaches the test as an error under
 * its own label and the rest of the table is still built.
 */
#include "nlm_kernels/kernel_table.hpp"

#include "nlmeans/kernels/gpu_copy.hpp"
#include "nlmeans/kernels/gpu_pack_wire.hpp"
#include "nlmeans/kernels/gpu_unpack_wire.hpp"
#include "nlmeans/kernels/gpu_zero_buffers.hpp"
#include "nlmeans/kernels/nlm_accumulate.hpp"
#include "nlmeans/kernels/nlm_bilateral.hpp"
#include "nlmeans/kernels/nlm_finish.hpp"
#include "nlmeans/kernels/nlm_fused_single_window.hpp"
#include "nlmeans/kernels/nlm_fused_single_window_ref.hpp"

namespace lumivex::test::nlm {

namespace k = core::nlmeans::kernels;

std::vector<TableKernel> kernel_table() {
  constexpr uint32_t kW = 1920, kH = 1080, kPixels = kW * kH;
  std::vector<TableKernel> t;
  t.push_back(
      {"gpu_copy 4-lane 4K slot", k::kernel_spec(k::GpuCopyInfo::for_length(3840 * 2160 * 4))});
  t.push_back(
      {"gpu_zero_buffers 4 lanes", k::kernel_spec(k::GpuZeroBuffersInfo::for_frame(kPixels, 4))});
  // Nine pixels in one lane stand for the small end, against the full frame in four lanes above.
  t.push_back({"gpu_zero_buffers 1 lane", k::kernel_spec(k::GpuZeroBuffersInfo::for_frame(9, 1))});
  // Three channel counts by two packings give six combinations, each with an unpack and a pack
  // entry.
  for (uint32_t channels : {1u, 2u, 3u}) {
    for (uint32_t spw : {4u, 2u}) {
      const std::string what =
          std::to_string(channels) + " channels, " + std::to_string(spw) + " samples per word";
      t.push_back({"gpu_unpack_wire " + what,
                   k::kernel_spec(k::GpuUnpackWireInfo::for_frame(kPixels, channels, spw))});
      t.push_back({"gpu_pack_wire " + what,
                   k::kernel_spec(k::GpuPackWireInfo::for_frame(kPixels, channels, spw))});
    }
  }
  for (uint64_t n : {1u, 2u, 4u}) {
    // Three channels travel in four lanes, so n = 4 maps to 3 channels, while 1 and 2 map to
    // themselves; there is no three-lane case.
    const uint32_t channels = n == 4 ? 3 : static_cast<uint32_t>(n);
    const std::string lanes = std::to_string(n) + " lanes";
    t.push_back({"nlm_bilateral radius 22, " + lanes,
                 k::kernel_spec(k::NlmBilateralInfo{n, kW, kH, channels, 22, 32, 8})});
    // On a 1 x 1 frame even radius 1 reaches past every edge, which makes this the small
    // counterpart of the radius 22 entry.
    t.push_back({"nlm_bilateral radius 1, " + lanes,
                 k::kernel_spec(k::NlmBilateralInfo{n, 1, 1, channels, 1, 32, 8})});
    t.push_back({"nlm_accumulate " + lanes, k::kernel_spec(k::NlmAccumulateInfo{n, kW, kH})});
    t.push_back({"nlm_finish " + lanes, k::kernel_spec(k::NlmFinishInfo{n, kW, kH, channels})});
    t.push_back({"nlm_finish visiting the centre, " + lanes,
                 k::kernel_spec(k::NlmFinishInfo{n, kW, kH, channels, true})});
    // The fully unrolled window at its largest takes NVRTC and glslang many
    // seconds, so only four lanes compile at the maxima.
    const uint32_t radius = n == 4 ? 8 : 2;
    const std::string radii = "P " + std::to_string(radius) + " S " + std::to_string(radius);
    // Both fused kernels get the same radii, 8 for four lanes and 2 otherwise, so their entries
    // differ only in the kernel.
    t.push_back(
        {"nlm_fused_single_window " + radii + ", " + lanes,
         k::kernel_spec(k::NlmFusedSingleWindowInfo{n, kW, kH, channels, radius, radius, 32, 8})});
    t.push_back({"nlm_fused_single_window_ref " + radii + ", " + lanes,
                 k::kernel_spec(
                     k::NlmFusedSingleWindowRefInfo{n, kW, kH, channels, radius, radius, 32, 8})});
    // Zero radii on a 1 x 1 frame are the opposite extreme, and they are cheap enough to include
    // for every lane count.
    t.push_back({"nlm_fused_single_window P 0 S 0, " + lanes,
                 k::kernel_spec(k::NlmFusedSingleWindowInfo{n, 1, 1, channels, 0, 0, 32, 8})});
  }
  return t;
}

}  // namespace lumivex::test::nlm
