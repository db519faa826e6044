// nlm_finish: turns the NL-means accumulators of one pass into a frame. Each
// pixel is the weighted mean of its centre pixel, weighted wref x the larger
// of max_weight and centre_floor, and of every candidate added; a pixel whose
// total weight is not above the float nearest 1e-30 (or is NaN) keeps its
// centre value. Lanes past the real channels are written 0.0. No road visits
// the centre's own zero offset: its weight is this one.
//
// Owns: NlmFinishInfo, NlmFinishArgs and the kernel NlmFinish (kernel.hpp).
// Depends on: the GPU runtime's kernel descriptions, helpers.hpp (the pixel
// type only). Thread safety: records and descriptions are values.
#pragma once

#include <cstdint>
#include <string_view>

#include "kernels/common/kernel.hpp"
#include "kernels/common/launch_shape.hpp"
#include "lumivex/gpu/kernel.hpp"

namespace lumivex::core::kernels::nlmeans {

struct NlmFinish;

// The least weight of the centre pixel (times wref) of a spatial window and
// of the hq variant's windows, where its best match weighs less. The centre
// weighs as much as its best match, so it never outweighs good matches (a
// weight of its own on top, as a visit of the zero offset gives, makes a
// temporal window need a strength so large that it weighs true matches and
// mismatches nearly alike); but in texture, where no candidate comes near,
// the best match weighs little, and without a floor the pixel would be
// averaged away among candidates that all differ from it. Measured on the
// photographs (docs/benchmarks.md, "The centre pixel's weight"): 0.3 is the
// smallest floor that keeps every spatial call within 0.2 dB of a centre
// weighed 2 (FLT_EPSILON lost 0.8 dB on fine texture). A temporal window of
// the fast variant takes the floor from the noise instead
// (streams/nlmeans/strength.hpp, centre_floor).
inline constexpr float kCentreFloor = 0.3f;

struct NlmFinishInfo {
  using Kernel = NlmFinish;

  uint64_t n = 1;         // lanes per pixel vector: 1, 2 or 4
  uint32_t width = 0;     // compile-time: frame width
  uint32_t height = 0;    // compile-time: frame height
  uint32_t channels = 1;  // compile-time: real channels, 1 to 3, at most n

  friend bool operator==(const NlmFinishInfo&, const NlmFinishInfo&) = default;
};

struct NlmFinishArgs {
  gpu::BufferView input, output, accum, weight_sum, max_weight;
  Scalar<uint32_t> center_frame, output_frame;
  Scalar<float> wref;
  // The least weight of the centre pixel before wref (kCentreFloor, or the
  // noise's floor of a fast temporal window).
  Scalar<float> centre_floor;
};

struct NlmFinish {
  using Args = NlmFinishArgs;
  static constexpr std::string_view kName = "nlm_finish";
  static constexpr gpu::GroupDims kGroup{.x = 32, .y = 8, .z = 1};

  static void table(auto& t, auto& info) {
    using A = NlmFinishArgs;
    const gpu::ElemType pix = pixel_elem_of(info.n);
    t.record("NlmFinishInfo");
    t.field("n", info.n, as_int("LANES"));
    t.field("width", info.width, as_uint("WIDTH"));
    t.field("height", info.height, as_uint("HEIGHT"));
    t.field("channels", info.channels, as_int("CHANNELS"));
    t.buffer("input_frames", pix, gpu::Access::ReadOnly, &A::input,
             "PIX [slots x height x width]: the ring holding the centre frame",
             frame_extent(info.width, info.height, info.n));
    t.buffer("output_frames", pix, gpu::Access::WriteOnly, &A::output,
             "PIX [>= (output_frame + 1) x height x width]: receives the frame; a buffer other "
             "than input",
             frame_extent(info.width, info.height, info.n));
    t.buffer("accum", pix, gpu::Access::ReadOnly, &A::accum,
             "PIX [height x width]: value accumulator",
             frame_extent(info.width, info.height, info.n));
    t.buffer("weight_sum", gpu::ElemType::Float, gpu::Access::ReadOnly, &A::weight_sum,
             "float [height x width]: weight-sum accumulator",
             plane_extent(info.width, info.height));
    t.buffer("max_weight", gpu::ElemType::Float, gpu::Access::ReadOnly, &A::max_weight,
             "float [height x width]: largest-weight accumulator",
             plane_extent(info.width, info.height));
    t.scalar("center_frame", &A::center_frame, "slot of input holding the centre frame");
    t.scalar("output_frame", &A::output_frame, "slot of output to write");
    t.scalar("wref", &A::wref, "weight of the centre pixel relative to max_weight");
    t.scalar("centre_floor", &A::centre_floor, "least weight of the centre pixel, before wref");
  }
  static gpu::GpuResult<gpu::KernelSpec> describe(const NlmFinishInfo& info);
  // Workgroups of 32 x 8 threads covering the frame.
  static gpu::LaunchGrid grid(const NlmFinishInfo& info) {
    return image_grid(info.width, info.height, kGroup);
  }
};

}  // namespace lumivex::core::kernels::nlmeans
