// collab_normalise: turns the collaborative accumulators of one ring slot,
// once every pass that adds into it has run, into an output frame of float
// pixel vectors: per pixel and real channel, (accum x 5) / wsum. A pixel that
// received no weight (wsum 0: no contribution, or contributions that rounded
// to nothing) keeps its source pixel from the same ring slot, never black.
// Spare lanes are 0.0.
//
// Owns: CollabNormaliseInfo, CollabNormaliseArgs and the kernel CollabNormalise
// (kernel.hpp). Depends on: the GPU runtime's kernel descriptions, the pixel
// type and launch shape. Thread safety: records and descriptions are values.
#pragma once

#include <cstdint>
#include <string_view>

#include "kernels/collab/aggregate.hpp"
#include "kernels/common/kernel.hpp"
#include "kernels/common/launch_shape.hpp"
#include "lumivex/gpu/kernel.hpp"

namespace lumivex::core::kernels::collab {

struct CollabNormalise;

struct CollabNormaliseInfo {
  using Kernel = CollabNormalise;

  uint64_t n = 1;          // lanes per pixel vector: 1, 2 or 4
  uint32_t width = 0;      // compile-time: frame width
  uint32_t height = 0;     // compile-time: frame height
  uint32_t channels = 1;   // compile-time: real channels, 1 to 3, at most n
  uint32_t stored_ch = 1;  // compile-time: accum values per pixel (the stream passes n)
  // compile-time: the accumulators' layout (kernels/collab/aggregate.hpp)
  AccumLayout layout = AccumLayout::Pair;

  friend bool operator==(const CollabNormaliseInfo&, const CollabNormaliseInfo&) = default;
};

struct CollabNormaliseArgs {
  gpu::BufferView accum;
  gpu::BufferView wsum;
  gpu::BufferView output;
  gpu::BufferView ring;
  Scalar<uint32_t> frame_offset;
};

struct CollabNormalise {
  using Args = CollabNormaliseArgs;
  static constexpr std::string_view kName = "collab_normalise";
  static constexpr gpu::GroupDims kGroup{.x = 32, .y = 8, .z = 1};

  static void table(auto& t, auto& info) {
    using A = CollabNormaliseArgs;
    const gpu::ElemType pix = pixel_elem_of(info.n);
    t.record("CollabNormaliseInfo");
    t.field("n", info.n, as_int("LANES"));
    t.field("width", info.width, as_uint("WIDTH"));
    t.field("height", info.height, as_uint("HEIGHT"));
    t.field("channels", info.channels, as_uint("CHANNELS"));
    t.field("stored_ch", info.stored_ch, as_uint("STORED_CH"));
    t.field("layout", info.layout, as_int("ACCUM_LAYOUT"));
    const uint32_t values = accum_values(info.stored_ch, info.layout);
    if (info.layout == AccumLayout::Packed) {
      t.derived(as_uint("ACCUM_VALUES"), values, "V, accum entries of a pixel");
    }
    // The extents hold one slot; the launch checks the slot it names.
    t.buffer("accum", accum_elem(info.layout), gpu::Access::ReadOnly, &A::accum,
             "int [>= (frame_offset + P) x V]: value accumulators (V = stored_ch, packed: "
             "stored_ch - 1, channels 1 ..; wide: uint64_t)",
             Extent{.elements = uint64_t{info.width} * info.height * values,
                    .bytes = accum_entry_bytes(info.layout)});
    t.buffer("wsum", wsum_elem(info.layout), gpu::Access::ReadOnly, &A::wsum,
             "int [>= frame_offset + P]: weight accumulators (packed: uint64_t, the weight in "
             "bits 0 .. 31, channel 0's value in 32 .. 63; wide: uint64_t)",
             Extent{.elements = uint64_t{info.width} * info.height,
                    .bytes = wsum_entry_bytes(info.layout)});
    t.buffer("output", pix, gpu::Access::WriteOnly, &A::output,
             "PIX [>= P]: the output frame, pixel (x, y) at y x width + x",
             frame_extent(info.width, info.height, info.n));
    t.buffer("ring", pix, gpu::Access::ReadOnly, &A::ring,
             "PIX [>= frame_offset + P]: the frame ring; slot s starts at s x P",
             frame_extent(info.width, info.height, info.n));
    t.scalar("frame_offset", &A::frame_offset, "first pixel of the slot: slot x P");
  }
  static gpu::GpuResult<gpu::KernelSpec> describe(const CollabNormaliseInfo& info);
  // Workgroups of 32 x 8 covering the frame.
  static gpu::LaunchGrid grid(const CollabNormaliseInfo& info) {
    return image_grid(info.width, info.height, kGroup);
  }
  // Views shorter than the frame or than the slot frame_offset names are
  // refused.
  static gpu::GpuResult<void> check(const CollabNormaliseInfo& info,
                                    const CollabNormaliseArgs& args);
};

}  // namespace lumivex::core::kernels::collab
