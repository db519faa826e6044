/*
 * Builds the list of kernels, each a printable name paired with a kernel spec, that the compile
 * tests work through. Nothing is launched here, so the frame sizes and radii serve only as values
 * to build specs from. The shared copy, zero, unpack and pack kernels come first, then one block
 * of NL-means kernels per lane count. Names spell out lanes, radii and form, so a failing entry
 * can be told from its neighbours. One call yields 46 entries: 15 shared ones, 10 each for one and
 * two lanes, and 11 for four.
 */
#include "lumivex-core/kernels/nlmeans/kernel_table.hpp"

#include "kernels/common/gpu_copy.hpp"
#include "kernels/common/gpu_pack_wire.hpp"
#include "kernels/common/gpu_unpack_wire.hpp"
#include "kernels/common/gpu_zero_buffers.hpp"
#include "kernels/nlmeans/nlm_accumulate.hpp"
#include "kernels/nlmeans/nlm_bilateral.hpp"
#include "kernels/nlmeans/nlm_finish.hpp"
#include "kernels/nlmeans/nlm_fused_single_window.hpp"
#include "kernels/nlmeans/nlm_fused_single_window_ref.hpp"

namespace lumivex::test::nlm {

namespace k = core::kernels::nlmeans;

std::vector<TableKernel> kernel_table() {
  constexpr uint32_t kW = 1920, kH = 1080, kPixels = kW * kH;
  std::vector<TableKernel> t;
  t.push_back({"gpu_copy 4-lane 4K slot",
               kernel_spec(core::kernels::GpuCopyInfo::for_length(3840 * 2160 * 4))});
  t.push_back({"gpu_zero_buffers 4 lanes",
               kernel_spec(core::kernels::GpuZeroBuffersInfo::for_frame(kPixels, 4).value())});
  t.push_back({"gpu_zero_buffers 1 lane",
               kernel_spec(core::kernels::GpuZeroBuffersInfo::for_frame(9, 1).value())});
  // Three channel counts times two packings give six pairs, each adding an unpack and a pack
  // entry, so twelve in all.
  for (uint32_t channels : {1u, 2u, 3u}) {
    for (uint32_t spw : {4u, 2u}) {
      const std::string what =
          std::to_string(channels) + " channels, " + std::to_string(spw) + " samples per word";
      t.push_back(
          {"gpu_unpack_wire " + what,
           kernel_spec(
               core::kernels::GpuUnpackWireInfo::for_frame(kPixels, channels, spw).value())});
      t.push_back(
          {"gpu_pack_wire " + what,
           kernel_spec(core::kernels::GpuPackWireInfo::for_frame(kPixels, channels, spw).value())});
    }
  }
  for (uint64_t n : {1u, 2u, 4u}) {
    // Three channels travel in four lanes, so n = 4 pairs with 3 channels, while one and two lanes
    // carry as many channels as lanes.
    const uint32_t channels = n == 4 ? 3 : static_cast<uint32_t>(n);
    const std::string lanes = std::to_string(n) + " lanes";
    t.push_back({"nlm_bilateral radius 22, " + lanes,
                 kernel_spec(k::NlmBilateralInfo{n, kW, kH, channels, 22, 32, 8})});
    // A 1 x 1 frame with radius 1 is the small extreme, where the window is larger than the frame.
    t.push_back({"nlm_bilateral radius 1, " + lanes,
                 kernel_spec(k::NlmBilateralInfo{n, 1, 1, channels, 1, 32, 8})});
    t.push_back({"nlm_accumulate " + lanes, kernel_spec(k::NlmAccumulateInfo{n, kW, kH})});
    t.push_back({"nlm_finish " + lanes, kernel_spec(k::NlmFinishInfo{n, kW, kH, channels})});
    t.push_back({"nlm_finish visiting the centre, " + lanes,
                 kernel_spec(k::NlmFinishInfo{n, kW, kH, channels, true})});
    // The loop form at the maxima for every lane count. The window written
    // out takes glslang seconds at its largest, so only four lanes compile
    // there, and only to SPIR-V: CUDA never builds that form (NVRTC would
    // take 16 s); for CUDA it compiles at a small radius, which keeps its
    // text valid there too.
    using k::WindowForm;
    const k::NlmFusedSingleWindowInfo largest{n, kW, kH, channels, 8, 8, 32, 8};
    // Takes the same values as the plain record, so both kernels are compiled at the same radii.
    const k::NlmFusedSingleWindowRefInfo largest_ref{n, kW, kH, channels, 8, 8, 32, 8};
    t.push_back(
        {"nlm_fused_single_window loop P 8 S 8, " + lanes, kernel_spec(largest, WindowForm::Loop)});
    t.push_back({"nlm_fused_single_window_ref loop P 8 S 8, " + lanes,
                 kernel_spec(largest_ref, WindowForm::Loop)});
    if (n == 4) {
      t.push_back({"nlm_fused_single_window_ref unrolled P 8 S 8, " + lanes,
                   kernel_spec(largest_ref, WindowForm::Unrolled), 0, true, false});
    }
    // Search radius 1 writes out 3 x 3 = 9 offsets, against 17 x 17 = 289 at radius 8, which keeps
    // this entry quick for every lane count.
    t.push_back({"nlm_fused_single_window unrolled P 2 S 1, " + lanes,
                 kernel_spec(k::NlmFusedSingleWindowInfo{n, kW, kH, channels, 2, 1, 32, 8},
                             WindowForm::Unrolled)});
    // With both radii 0 the window shrinks to one offset and the patch to one pixel, so each form
    // must still give valid text when its loops run once.
    for (WindowForm form : {WindowForm::Loop, WindowForm::Unrolled}) {
      t.push_back({"nlm_fused_single_window " + std::string(to_text(form)) + " P 0 S 0, " + lanes,
                   kernel_spec(k::NlmFusedSingleWindowInfo{n, 1, 1, channels, 0, 0, 32, 8}, form)});
    }
  }
  return t;
}

}  // namespace lumivex::test::nlm
