// nl4d_mv_regularise: smooths one neighbour's block motion field before a
// collaborative pass. Each block picks, among seven candidates (its own
// vector, the median of its 3 x 3 neighbourhood, its four edge neighbours'
// vectors and zero), the one of least block SAD against the neighbour frame
// plus lambda_pixel times its L1 distance from the median, and gets a
// confidence from the plain SAD of its choice: 1 at or below the noise floor,
// falling to 0 where the excess reaches thsad.
//
// Owns: Nl4dMvRegulariseInfo, its arguments and the kernel Nl4dMvRegularise
// (kernel.hpp). Depends on: the GPU runtime's kernel descriptions, and the
// regulariser's device functions. Thread safety: records and descriptions are
// values.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "kernels/common/device_form.hpp"
#include "kernels/common/kernel.hpp"
#include "lumivex/gpu/kernel.hpp"

namespace lumivex::core::kernels::motion {

struct Nl4dMvRegularise;

// Every field is compile-time.
struct Nl4dMvRegulariseInfo {
  using Kernel = Nl4dMvRegularise;

  uint32_t width = 0;     // frame width (row length of both planes)
  uint32_t height = 0;    // frame height
  uint32_t blksize = 1;   // block side in pixels, at most 32
  uint32_t step = 1;      // pixels between the origins of adjacent blocks
  uint32_t blocks_x = 1;  // blocks per row
  uint32_t blocks_y = 1;  // block rows

  friend bool operator==(const Nl4dMvRegulariseInfo&, const Nl4dMvRegulariseInfo&) = default;
};

// A vector (vx, vy) maps centre pixel (x, y) to neighbour pixel (x + vx, y + vy).
struct Nl4dMvRegulariseArgs {
  gpu::BufferView centre;
  gpu::BufferView neighbour;
  gpu::BufferView mv_in;
  gpu::BufferView mv_out;
  gpu::BufferView confidence_out;
  Scalar<float> lambda_pixel;
  Scalar<float> sad_noise_floor;
  Scalar<float> thsad;
};

struct Nl4dMvRegularise {
  using Args = Nl4dMvRegulariseArgs;
  static constexpr std::string_view kName = "nl4d_mv_regularise";

  static void table(auto& t, auto& info) {
    using A = Nl4dMvRegulariseArgs;
    const uint64_t pixels = uint64_t{info.width} * info.height;
    const uint64_t blocks = uint64_t{info.blocks_x} * info.blocks_y;
    t.record("Nl4dMvRegulariseInfo");
    t.field("width", info.width, as_uint("WIDTH"));
    t.field("height", info.height, as_uint("HEIGHT"));
    t.field("blksize", info.blksize, as_uint("BLKSIZE"));
    t.field("step", info.step, as_uint("STEP"));
    t.field("blocks_x", info.blocks_x, as_uint("BLOCKS_X"));
    t.field("blocks_y", info.blocks_y, as_uint("BLOCKS_Y"));
    t.buffer("centre", gpu::ElemType::Float, gpu::Access::ReadOnly, &A::centre,
             "float [height x width]: luma of the centre frame, normalised",
             Extent{.elements = pixels});
    t.buffer("neighbour", gpu::ElemType::Float, gpu::Access::ReadOnly, &A::neighbour,
             "float [height x width]: luma of the neighbour frame", Extent{.elements = pixels});
    t.buffer("mv_in", gpu::ElemType::Int, gpu::Access::ReadOnly, &A::mv_in,
             "int [2 x blocks_x x blocks_y]: block vectors (x, y), row-major",
             Extent{.elements = 2 * blocks});
    t.buffer("mv_out", gpu::ElemType::Int, gpu::Access::WriteOnly, &A::mv_out,
             "int [2 x blocks_x x blocks_y]: regularised vectors; never mv_in",
             Extent{.elements = 2 * blocks});
    t.buffer("confidence_out", gpu::ElemType::Float, gpu::Access::WriteOnly, &A::confidence_out,
             "float [blocks_x x blocks_y]: confidence of each chosen vector",
             Extent{.elements = blocks});
    t.scalar("lambda_pixel", &A::lambda_pixel,
             "penalty per pixel of L1 distance from the median vector");
    t.scalar("sad_noise_floor", &A::sad_noise_floor, "SAD that noise alone gives over one block");
    t.scalar("thsad", &A::thsad, "SAD excess at which the confidence reaches 0 (> 0)");
  }
  using Form = DeviceForm;
  // Refuses an empty frame or block grid, a step of 0 and a block side
  // outside 1..=32. Forms of one body, with the same outputs bit for bit,
  // whose includes measure the slots' sums: Direct, a workgroup of 8 x 8 per
  // block, one unit per slot's sum; FewerReads, the CPU adapter's, one
  // invocation per block, eight blocks of a row a workgroup, measuring each
  // distinct vector once.
  static gpu::GpuResult<gpu::KernelSpec> describe(const Nl4dMvRegulariseInfo& info,
                                                  DeviceForm form);
  static gpu::LaunchGrid grid(const Nl4dMvRegulariseInfo& info, DeviceForm form);
};

}  // namespace lumivex::core::kernels::motion
