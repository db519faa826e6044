// nlm_mc_block_match_fine: full-resolution block matching around a seed. Each
// block of the centre plane is compared with the neighbour plane at the
// (2R + 1)^2 offsets around its seed (the vector the field holds, or zero),
// and with still_window at those around zero too, whose winner is taken unless
// the seed's is clearly lower; the winner overwrites the block's vector and,
// when asked, the match becomes a confidence in [0, 1]: 1 at or below the
// noise floor, falling to 0 where the excess sum reaches thsad.
//
// Owns: NlmMcBlockMatchFineInfo, its arguments and the kernel (kernel.hpp).
// Depends on: the GPU runtime's kernel descriptions, the motion launcher and
// the shared block-matching source. Thread safety: records and descriptions are
// values; a launch uses the caller's launcher, which one thread uses at a time.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "kernels/common/kernel.hpp"
#include "kernels/motion/block_match_checks.hpp"
#include "kernels/motion/launcher.hpp"
#include "lumivex/gpu/kernel.hpp"

namespace lumivex::core::kernels::motion {
struct NlmMcBlockMatchFine;

// How far below the window around no motion a seed's winning sum must lie
// to be taken, as a fraction of the noise floor (the sum a true match leaves
// under noise): 1.5 deviations of that sum. Over blksize^2 pixels, each an
// absolute difference of two noisy samples, the sum's deviation is
// sqrt(pi / 2 - 1) / blksize of its mean.
constexpr float still_margin(uint32_t blksize) {
  return blksize == 0 ? 0.0f : 1.5f * 0.7555106f / static_cast<float>(blksize);
}

struct NlmMcBlockMatchFineInfo {
  using Kernel = NlmMcBlockMatchFine;

  bool write_confidence = false;  // compile-time: compute and store each block's confidence
  uint32_t width = 0;             // compile-time: plane width
  uint32_t height = 0;            // compile-time: plane height
  uint32_t blksize = 1;           // compile-time: block side in pixels
  uint32_t step = 1;              // compile-time: distance between block origins
  uint32_t search_radius = 0;     // compile-time: R around the seed
  uint32_t blocks_x = 1;          // compile-time: blocks per row of both fields
  // compile-time: the block is also matched R around no motion, and that
  // window's winner taken unless the seed's sum is lower by more than
  // still_margin(blksize) x the noise floor
  bool still_window = false;

  friend bool operator==(const NlmMcBlockMatchFineInfo&, const NlmMcBlockMatchFineInfo&) = default;
};

// blocks_y, the rows of the grid, is the launch's height.
struct NlmMcBlockMatchFineArgs {
  gpu::BufferView centre;
  gpu::BufferView neighbour;
  gpu::BufferView mv_field;
  gpu::BufferView confidence;
  Scalar<float> sad_noise_floor;
  Scalar<float> thsad;
  Scalar<uint32_t> use_seed;
  Scalar<uint32_t> blocks_y;
};

struct NlmMcBlockMatchFine {
  using Args = NlmMcBlockMatchFineArgs;
  static constexpr std::string_view kName = "nlm_mc_block_match_fine";

  static void table(auto& t, auto& info) {
    using A = NlmMcBlockMatchFineArgs;
    t.record("NlmMcBlockMatchFineInfo");
    t.flag("write_confidence", info.write_confidence, as_bool("WRITE_CONFIDENCE"));
    t.field("width", info.width, as_uint("WIDTH"));
    t.field("height", info.height, as_uint("HEIGHT"));
    t.field("blksize", info.blksize, as_uint("BLKSIZE"));
    t.field("step", info.step, as_uint("STEP"));
    t.field("search_radius", info.search_radius, as_uint("SEARCH_RADIUS"));
    t.field("blocks_x", info.blocks_x, as_uint("BLOCKS_X"));
    t.flag("still_window", info.still_window, as_bool("STILL_WINDOW"));
    t.derived(as_float("STILL_MARGIN"), still_margin(info.blksize),
              "the seed window's lead, over the noise floor, that the still window yields to");
    t.buffer("centre", gpu::ElemType::Float, gpu::Access::ReadOnly, &A::centre,
             "float [height x width]: the plane whose blocks are matched",
             plane_extent(info.width, info.height));
    t.buffer("neighbour", gpu::ElemType::Float, gpu::Access::ReadOnly, &A::neighbour,
             "float [height x width]: the plane searched", plane_extent(info.width, info.height));
    // blocks_y is a run-time scalar: the extents hold one row of blocks.
    t.buffer("mv_field", gpu::ElemType::Int, gpu::Access::ReadWrite, &A::mv_field,
             "int [2 x blocks_x x blocks_y]: seeds in, vectors out",
             Extent{.elements = 2 * uint64_t{info.blocks_x}});
    t.buffer("confidence", gpu::ElemType::Float, gpu::Access::WriteOnly, &A::confidence,
             "float [blocks_x x blocks_y]: each block's confidence (any length without it)",
             Extent{.elements = info.write_confidence ? info.blocks_x : 0});
    t.scalar("sad_noise_floor", &A::sad_noise_floor, "sum that noise alone gives over one block");
    t.scalar("thsad", &A::thsad, "excess sum at which the confidence reaches 0");
    t.scalar("use_seed", &A::use_seed, "1: search around the field's vectors; else around zero");
  }
  static std::span<const std::string_view> texel_reads(DeviceForm form) {
    return block_match_texel_reads(form);
  }
  using Form = DeviceForm;
  // Refuses an empty plane or grid, a step of 0, and a block or radius past
  // the shared arrays the motion settings allow (blksize 32, R 8).
  static gpu::GpuResult<gpu::KernelSpec> describe(const NlmMcBlockMatchFineInfo& info,
                                                  DeviceForm form);
  // One search over (blocks_x, blocks_y) blocks: 8 x 8 threads a block
  // (direct), or 8 blocks of a row by 2R + 1 candidate rows a workgroup
  // (fewer reads).
  static gpu::LaunchGrid grid(const NlmMcBlockMatchFineInfo& info,
                              const NlmMcBlockMatchFineArgs& args, DeviceForm form) {
    return block_match_grid(form, info.blocks_x, args.blocks_y.value());
  }
};

}  // namespace lumivex::core::kernels::motion
