// nlm_noise_partial: how noisy one frame of the ring is, block by block. For
// every interior pixel it forms per lane the 3x3 residual 4c - 2(N + S + E +
// W) + (NE + NW + SE + SW) (the outer product of the second difference 1 -2 1
// with itself, which cancels any sum of a function of x and one of y) and
// adds |residual| over each 32 x 8 block into one record of four floats.
//
// Owns: NlmNoisePartialInfo, NlmNoisePartialArgs and the kernel NlmNoisePartial
// (kernel.hpp). Depends on: the GPU runtime's kernel descriptions,
// ../common/helpers.hpp. Thread safety: records and descriptions are values.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "kernels/common/device_form.hpp"
#include "kernels/common/kernel.hpp"
#include "kernels/common/launch_shape.hpp"
#include "kernels/noise/noise_form.hpp"
#include "kernels/noise/record_layouts.hpp"
#include "lumivex/checked_size.hpp"

namespace lumivex::core::kernels::noise {

struct NlmNoisePartial;

// Every launch writes every record.
struct NlmNoisePartialInfo {
  using Kernel = NlmNoisePartial;

  uint64_t n = 1;         // lanes per pixel vector: 1, 2 or 4
  uint32_t width = 0;     // compile-time: frame width
  uint32_t height = 0;    // compile-time: frame height
  uint32_t channels = 1;  // compile-time: lanes that carry a channel, 1 to 3, at most n
  uint32_t block_x = 32;  // compile-time: block width and workgroup width
  uint32_t block_y = 8;   // compile-time: block height and workgroup height

  uint32_t blocks_x() const { return ceil_div(width, block_x); }
  uint32_t blocks_y() const { return ceil_div(height, block_y); }
  friend bool operator==(const NlmNoisePartialInfo&, const NlmNoisePartialInfo&) = default;
};

// "nlm_noise_partial_n_" and n: the kernel's build name.
std::string build_name(const NlmNoisePartialInfo& info);

struct NlmNoisePartialArgs {
  gpu::BufferView input;
  gpu::BufferView partials;
  Scalar<uint32_t> frame;
};

struct NlmNoisePartial {
  using Args = NlmNoisePartialArgs;
  using Form = DeviceForm;
  static constexpr std::string_view kName = "nlm_noise_partial";

  static void table(auto& t, auto& info) {
    using A = NlmNoisePartialArgs;
    // Width and height less one, with 0 for a zero side, so no comparison
    // wraps.
    const auto less_one = [](uint32_t v) { return v > 0 ? v - 1 : 0; };
    const gpu::ElemType pix = pixel_elem_of(info.n);
    t.record("NlmNoisePartialInfo");
    t.field("n", info.n, as_int("LANES"));
    t.field("width", info.width, as_uint("WIDTH"));
    t.field("height", info.height, as_uint("HEIGHT"));
    t.field("channels", info.channels, as_int("CHANNELS"));
    t.field("block_x", info.block_x, as_uint("BLOCK_X"));
    t.field("block_y", info.block_y, as_uint("BLOCK_Y"));
    t.derived(as_uint("WIDTH_LESS_1"), less_one(info.width), "the last column, 0 for none");
    t.derived(as_uint("HEIGHT_LESS_1"), less_one(info.height), "the last row, 0 for none");
    t.buffer("input", pix, gpu::Access::ReadOnly, &A::input,
             "PIX [>= (frame + 1) x height x width]: the frame ring",
             frame_extent(info.width, info.height, info.n));
    t.buffer(
        "partials", gpu::ElemType::Float, gpu::Access::WriteOnly, &A::partials,
        "float [4 x blocks_x x blocks_y]: block (bx, by) at 4 (by x blocks_x + bx), per "
        "lane the sum of |residual| over its interior pixels, 0.0 for lanes at or past "
        "channels",
        Extent{.elements = uint64_t{kPartialRecordFloats} * info.blocks_x() * info.blocks_y()});
    t.scalar("frame", &A::frame, "ring slot measured");
  }
  static gpu::GpuResult<gpu::KernelSpec> describe(const NlmNoisePartialInfo& info, DeviceForm form);
  // One workgroup of block_x x block_y threads per block, or one of 64 units
  // per eight blocks of a row.
  static gpu::LaunchGrid grid(const NlmNoisePartialInfo& info, DeviceForm form) {
    if (form == DeviceForm::Direct) {
      return image_grid(info.width, info.height, {.x = info.block_x, .y = info.block_y, .z = 1});
    }
    return {.x = ceil_div(info.blocks_x(), kFewerReadsBlocks), .y = info.blocks_y(), .z = 1};
  }
};

}  // namespace lumivex::core::kernels::noise
