#include "streams/nlmeans/device_fit.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <limits>

#include "analysis/motion/fit.hpp"
#include "lumivex/checked_size.hpp"
#include "streams/nlmeans/main_pass_separable.hpp"
#include "streams/nlmeans/main_pass_temporal.hpp"

namespace lumivex::core::nlmeans {
namespace {

constexpr uint64_t kMaxIndex = std::numeric_limits<uint32_t>::max();

uint32_t group_limit(const gpu::DeviceProps& props, int axis) {
  return props.max_group_count[axis] != 0 ? props.max_group_count[axis] : 65535u;
}

Result<void> check_indices(const FrameShape& shape, const NlmParams& params,
                           std::optional<Depth> output_depth) {
  const uint64_t ring = shape.ring_floats();
  // Kernels address ring elements, slot offsets and sample numbers as 32-bit
  // unsigned integers.
  // The element-wise kernels stride over one frame by up to 65535 x 256
  // threads, and their 32-bit loop index must not wrap past the end.
  const uint64_t stride = uint64_t{65535} * 256;
  if (shape.pixels() > kMaxIndex || ring > kMaxIndex ||
      shape.pixels() * shape.channels > kMaxIndex || shape.frame_floats() + stride > kMaxIndex) {
    const StreamBuffer buffer{"frame ring", shape.slots, shape.lanes, ring * sizeof(float)};
    return std::unexpected(
        size_refusal(stream_frames(shape, params), buffer, fmt::format("{} values", ring),
                     fmt::format("the {} that 32-bit element indices address", kMaxIndex)));
  }
  (void)output_depth;  // wire words are fewer bytes than one output frame
  return {};
}

Result<void> check_groups(const gpu::DeviceProps& props, const FrameShape& shape) {
  const uint64_t gx = ceil_div(shape.width, 32u);
  const uint64_t gy = ceil_div(shape.height, 8u);
  if (gx > group_limit(props, 0) || gy > group_limit(props, 1)) {
    return fail(fmt::format(
        "frame dimensions {}x{} need {}x{} workgroups of 32x8 pixels, the device allows {}x{}",
        shape.width, shape.height, gx, gy, group_limit(props, 0), group_limit(props, 1)));
  }
  return {};
}

Result<void> check_shared(const gpu::DeviceProps& props, const FrameShape& shape,
                          const NlmParams& params) {
  const uint64_t limit = props.max_shared_bytes;
  const auto& prefilter = params.prefilter;
  if (prefilter.kind == PrefilterMode::Kind::Bilateral) {
    const BilateralArgs args = BilateralArgs::from(prefilter);
    auto spec = bilateral_spec(shape, args);
    if (!spec) return std::unexpected(spec.error());
    const uint64_t need = spec->shared_bytes();
    if (need > limit) {
      return fail(fmt::format(
          "bilateral prefilter sigma_s={} needs a tile of radius {} with {} bytes of shared "
          "memory per workgroup for {} lanes, more than the device's limit of {} bytes",
          prefilter.sigma_s, args.radius, need, shape.lanes, limit));
    }
  }
  if (params.patch_radius <= 8) {
    const bool with_reference = prefilter.needs_guide();
    auto spec =
        fused_single_window_spec(shape, params.patch_radius, params.search_radius, with_reference);
    if (!spec) return std::unexpected(spec.error());
    const uint64_t need = spec->shared_bytes();
    if (need > limit) {
      return fail(fmt::format(
          "patch_radius={} with search_radius={} needs {} bytes of shared memory per workgroup "
          "in the fused window kernel for {} lanes, more than the device's limit of {} bytes",
          params.patch_radius, params.search_radius, need, shape.lanes, limit));
    }
  }
  if (params.temporal_radius > 0 && params.patch_radius <= 8) {
    auto request = fused_pair_window_spec(shape, params.patch_radius, params.search_radius,
                                          prefilter.needs_guide(), PairConfidence{});
    if (!request) return std::unexpected(request.error());
    const uint64_t need = request->spec.shared_bytes();
    if (need > limit) {
      return fail(fmt::format(
          "temporal_radius={} with patch_radius={} and search_radius={} needs {} bytes of shared "
          "memory per workgroup in the fused pair-window kernel for {} lanes, more than the "
          "device's limit of {} bytes",
          params.temporal_radius, params.patch_radius, params.search_radius, need, shape.lanes,
          limit));
    }
  }
  if (params.patch_radius >= 9) {
    auto specs = separable_kernel_specs(shape, params.temporal_radius, params.patch_radius,
                                        prefilter.needs_guide());
    if (!specs) return std::unexpected(specs.error());
    for (const SeparableSpec& s : *specs) {
      const uint64_t need = s.spec.shared_bytes();
      if (need > limit) {
        return fail(fmt::format(
            "patch_radius={} needs {} bytes of shared memory per workgroup in the separable "
            "kernel {}, more than the device's limit of {} bytes",
            params.patch_radius, need, s.spec.name, limit));
      }
    }
  }
  return {};
}

}  // namespace

StreamFrames stream_frames(const FrameShape& shape, const NlmParams& params) {
  return StreamFrames{shape.width, shape.height, params.stream_kind, params.temporal_radius};
}

StreamBuffer largest_binding(const FrameShape& shape, const NlmParams& params, uint64_t alignment,
                             std::optional<uint32_t> reach) {
  const StreamBuffer ring{"frame ring", shape.slots, shape.lanes,
                          shape.ring_floats() * sizeof(float)};
  const auto motion = motion::MotionLayout::of(params, shape, alignment, reach);
  if (motion.pair_ring > ring.bytes) {
    return StreamBuffer{"motion pair ring", 0, shape.lanes, motion.pair_ring};
  }
  return ring;
}

Result<void> check_stream_fits(const gpu::DeviceProps& props, const FrameShape& shape,
                               const NlmParams& params, std::optional<Depth> output_depth,
                               std::optional<uint32_t> reach) {
  if (auto ok = check_indices(shape, params, output_depth); !ok) return ok;
  if (auto ok = check_groups(props, shape); !ok) return ok;
  const auto motion =
      motion::MotionLayout::of(params, shape, props.storage_offset_alignment, reach);
  if (auto ok = motion::check_motion_fits(props, shape, motion); !ok) return ok;
  return check_shared(props, shape, params);
}

}  // namespace lumivex::core::nlmeans
