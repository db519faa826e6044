// nlm_bilateral: the edge-preserving prefilter that fills a stream's guide
// ring. Each output pixel is the weighted mean of the (2 radius + 1)^2 window
// around it, a weight being exp(-(spatial distance^2 x inv_two_sigma_s_sq +
// colour distance^2 x inv_two_sigma_r_sq)); window positions outside the frame
// take the nearest edge pixel.
//
// The tile needs (block_x + 2 radius) x (block_y + 2 radius) pixel vectors of
// workgroup-shared memory: 63,232 bytes at four lanes and radius 22, more than
// many devices offer. shared_bytes() gives the need so that a stream can refuse
// a sigma_s the device cannot serve when it is built; the runtime refuses such
// a launch too.
//
// Owns: NlmBilateralInfo, NlmBilateralArgs and the kernel NlmBilateral
// (kernel.hpp). Depends on: the GPU runtime's kernel descriptions, helpers.hpp.
// Thread safety: records and descriptions are values.
#pragma once

#include <cstdint>
#include <string_view>

#include "kernels/common/kernel.hpp"
#include "kernels/common/launch_shape.hpp"
#include "lumivex/gpu/kernel.hpp"

namespace lumivex::core::kernels::nlmeans {

inline constexpr uint32_t kBilateralMaxRadius = 22;

struct NlmBilateral;

struct NlmBilateralInfo {
  using Kernel = NlmBilateral;

  uint64_t n = 1;         // lanes per pixel vector: 1, 2 or 4
  uint32_t width = 0;     // compile-time: frame width
  uint32_t height = 0;    // compile-time: frame height
  uint32_t channels = 1;  // compile-time: lanes that enter the colour distance, 1 to 3
  uint32_t radius = 1;    // compile-time: window radius, 1 to 22
  uint32_t block_x = 32;  // compile-time: workgroup width and tile core width
  uint32_t block_y = 8;   // compile-time: workgroup height and tile core height

  // Window radius of a spatial sigma: max(1, ceil(2 sigma_s)) in float.
  static uint32_t radius_for_sigma(float sigma_s);
  friend bool operator==(const NlmBilateralInfo&, const NlmBilateralInfo&) = default;
};

struct NlmBilateralArgs {
  gpu::BufferView input, output;
  Scalar<uint32_t> frame;
  Scalar<float> inv_two_sigma_s_sq, inv_two_sigma_r_sq;
};

// Workgroup-shared bytes the record's tile needs.
uint64_t shared_bytes(const NlmBilateralInfo& info);

struct NlmBilateral {
  using Args = NlmBilateralArgs;
  static constexpr std::string_view kName = "nlm_bilateral";

  // The block widened by the radius on every side.
  struct Tile {
    uint32_t w, h;
  };
  static Tile tile(const NlmBilateralInfo& info) {
    return {.w = info.block_x + 2 * info.radius, .h = info.block_y + 2 * info.radius};
  }

  static void table(auto& t, auto& info) {
    using A = NlmBilateralArgs;
    const gpu::ElemType pix = pixel_elem_of(info.n);
    const Tile tile = NlmBilateral::tile(info);
    t.record("NlmBilateralInfo");
    t.field("n", info.n, as_int("LANES"));
    t.field("width", info.width, as_uint("WIDTH"));
    t.field("height", info.height, as_uint("HEIGHT"));
    t.field("channels", info.channels, as_int("CHANNELS"));
    t.field("radius", info.radius, as_uint("RADIUS"));
    t.field("block_x", info.block_x, as_uint("BLOCK_X"));
    t.field("block_y", info.block_y, as_uint("BLOCK_Y"));
    t.derived(as_uint("TILE_W"), tile.w, "the block widened by the radius");
    t.derived(as_uint("TILE_H"), tile.h, "the block heightened by the radius");
    t.derived(as_uint("TILE_SIZE"), tile.w * tile.h, "pixels of the tile");
    t.buffer("input_frames", pix, gpu::Access::ReadOnly, &A::input,
             "PIX [slots x height x width]: the frame ring; pixel (x, y) of slot f at "
             "(f x height + y) x width + x",
             frame_extent(info.width, info.height, info.n));
    t.buffer("output_frames", pix, gpu::Access::WriteOnly, &A::output,
             "PIX [slots x height x width]: the guide ring; only slot `frame` changes",
             frame_extent(info.width, info.height, info.n));
    t.scalar("frame", &A::frame, "the slot, the same in both rings");
    t.scalar("inv_two_sigma_s_sq", &A::inv_two_sigma_s_sq, "1 / (2 sigma_s^2), finite, >= 0");
    t.scalar("inv_two_sigma_r_sq", &A::inv_two_sigma_r_sq, "1 / (2 sigma_r^2), finite, >= 0");
  }
  static gpu::GpuResult<gpu::KernelSpec> describe(const NlmBilateralInfo& info);
  // One prefilter pass over slot `frame`: blocks of block_x x block_y threads
  // covering the frame.
  static gpu::LaunchGrid grid(const NlmBilateralInfo& info) {
    return image_grid(info.width, info.height, {.x = info.block_x, .y = info.block_y, .z = 1});
  }
};

}  // namespace lumivex::core::kernels::nlmeans
