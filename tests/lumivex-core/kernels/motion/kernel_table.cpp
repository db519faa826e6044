/*
 * Builds the list of labelled kernel specs that the SPIR-V and PTX compile tests walk. Each row
 * fixes one set of compile-time values, mostly 1080p sizes against the smallest grids, so the
 * extremes of a kernel's constants reach the compilers without a device running anything. A spec
 * that could not be built stays in its row as an error, which the SPIR-V test reports under the
 * row's label.
 */
#include "lumivex-core/kernels/motion/kernel_table.hpp"

#include "kernels/motion/block_match_coarse.hpp"
#include "kernels/motion/block_match_fine.hpp"
#include "kernels/motion/chain_compose.hpp"
#include "kernels/motion/downscale.hpp"
#include "kernels/motion/extract_luma.hpp"
#include "kernels/motion/pair_zero.hpp"
#include "kernels/motion/warp.hpp"

namespace lumivex::test::nlm {

namespace k = core::kernels::motion;

std::vector<test::TableKernel> motion_kernel_table() {
  constexpr uint32_t kW = 1920, kH = 1080;
  std::vector<test::TableKernel> t;
  for (uint64_t n : {1u, 2u, 4u}) {
    const std::string lanes = std::to_string(n) + " lanes";
    t.push_back({"nlm_mc_extract_luma " + lanes, kernel_spec(k::NlmMcExtractLumaInfo{n, kW, kH})});
    // Blocks every 8 pixels give 1920 / 8 = 240 columns and 1080 / 8 = 135 rows.
    t.push_back({"nlm_mc_warp " + lanes, kernel_spec(k::NlmMcWarpInfo{n, 8, 240, 135, kW, kH})});
  }
  t.push_back({"nlm_mc_warp 1x1", kernel_spec(k::NlmMcWarpInfo{1, 1, 1, 1, 1, 1})});
  t.push_back({"nlm_mc_downscale 1080p", kernel_spec(k::NlmMcDownscaleInfo{kW, kH, 960, 540})});
  t.push_back({"nlm_mc_downscale 1x1", kernel_spec(k::NlmMcDownscaleInfo{1, 1, 1, 1})});
  // The length counts two values a block: 2 * 240 * 135 = 64800.
  t.push_back({"nlm_mc_pair_zero 1080p grid",
               kernel_spec(k::NlmMcPairZeroInfo::for_length(2 * 240 * 135))});
  t.push_back({"nlm_mc_pair_zero one block", kernel_spec(k::NlmMcPairZeroInfo::for_length(2))});
  for (bool forward : {true, false}) {
    t.push_back({std::string("nlm_mc_chain_compose 16 steps ") + (forward ? "forward" : "back"),
                 kernel_spec(k::NlmMcChainComposeInfo{forward, 16, 16, 64832, 129664, 8, kW, kH,
                                                      240, 135})});
  }
  t.push_back({"nlm_mc_chain_compose 0 steps",
               kernel_spec(k::NlmMcChainComposeInfo{true, 0, 1, 2, 4, 1, 1, 1, 1, 1})});
  // The fine grid rounds up: at a fine step of 16, 1920 / 16 = 120 columns and 1080 / 16 = 67.5,
  // so 68 rows.
  t.push_back({"nlm_mc_block_match_coarse block 16 radius 8",
               kernel_spec(k::NlmMcBlockMatchCoarseInfo{960, 540, 16, 8, 8, 2, 120, 68, 16})});
  t.push_back({"nlm_mc_block_match_coarse block 2 radius 1",
               kernel_spec(k::NlmMcBlockMatchCoarseInfo{1, 1, 2, 1, 1, 4, 1, 1, 1})});
  for (bool confidence : {true, false}) {
    // A step of 1 puts a block at every pixel column, so blocks_x equals the width; radius 8 gives
    // 17 * 17 = 289 candidates.
    t.push_back({std::string("nlm_mc_block_match_fine block 32 radius 8") +
                     (confidence ? " with confidence" : ""),
                 kernel_spec(k::NlmMcBlockMatchFineInfo{confidence, kW, kH, 32, 1, 8, kW})});
  }
  // The candidate-rows form at its largest window and block.
  t.push_back({"nlm_mc_block_match_coarse block 16 radius 8, fewer reads",
               kernel_spec(k::NlmMcBlockMatchCoarseInfo{960, 540, 16, 8, 8, 2, 120, 68, 16},
                           core::kernels::DeviceForm::FewerReads)});
  // Same values as the row with confidence above, so only the form differs.
  t.push_back({"nlm_mc_block_match_fine block 32 radius 8, fewer reads",
               kernel_spec(k::NlmMcBlockMatchFineInfo{true, kW, kH, 32, 1, 8, kW},
                           core::kernels::DeviceForm::FewerReads)});
  // Radius 0 leaves one candidate, and the block is larger than the 1 x 1 plane.
  t.push_back({"nlm_mc_block_match_fine block 16 radius 0",
               kernel_spec(k::NlmMcBlockMatchFineInfo{true, 1, 1, 16, 8, 0, 1})});
  return t;
}

}  // namespace lumivex::test::nlm
