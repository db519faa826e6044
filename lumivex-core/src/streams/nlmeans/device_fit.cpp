/*
 * Decides before any launch whether a stream's settings can run on the device. The services' own
 * check comes first, and only when it passes are the main pass's kernels and the optional
 * prefilter tested for shared memory per workgroup. Each test builds the kernel's specification
 * from the stream's parameters and compares the bytes it asks for with the device's limit. The
 * first failure ends the check and becomes the error the caller sees.
 */
#include "streams/nlmeans/device_fit.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <limits>

#include "analysis/motion/fit.hpp"
#include "lumivex/checked_size.hpp"
#include "streams/nlmeans/main_pass_separable.hpp"
#include "streams/nlmeans/main_pass_temporal.hpp"

namespace lumivex::core::streams::nlmeans {
namespace {

// Patch radius picks the kernel family: up to 8 the fused window kernels are tested, from 9 the
// separable ones. The two conditions leave no gap and no overlap, so a new threshold has to be
// changed in all three places below.
Result<void> check_shared(const gpu::DeviceProps& props, const model::FrameShape& shape,
                          const model::NlmParams& params) {
  const uint64_t limit = props.max_shared_bytes;
  const auto& prefilter = params.prefilter;
  if (prefilter.kind == core::settings::PrefilterMode::Kind::Bilateral) {
    const BilateralArgs args = BilateralArgs::from(prefilter);
    auto spec = bilateral_spec(shape, args);
    if (!spec) return std::unexpected(spec.error());
    const uint64_t need = spec->shared_bytes();
    // The comparison is strict, so a need equal to the limit passes: with a limit of 32768 bytes,
    // 32768 fits and 32769 is refused.
    if (need > limit) {
      return fail(fmt::format(
          "bilateral prefilter sigma_s={} needs a tile of radius {} with {} bytes of shared "
          "memory per workgroup for {} lanes, more than the device's limit of {} bytes",
          prefilter.sigma_s, args.radius, need, shape.lanes, limit));
    }
  }
  if (params.patch_radius <= 8) {
    const bool with_reference = params.keeps_guide();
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
  // The pair-window kernel is tested only when there are neighbour frames, so a purely spatial
  // stream isn't refused for a kernel it doesn't use.
  if (params.temporal_radius > 0 && params.patch_radius <= 8) {
    auto request = fused_pair_window_spec(shape, params.patch_radius, params.search_radius,
                                          params.keeps_guide(), analysis::motion::PairConfidence{});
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
  // The list depends on temporal_radius: four kernels at 0, seven above it. The message names the
  // first one in that list that is too large.
  if (params.patch_radius >= 9) {
    auto specs = separable_kernel_specs(shape, params.temporal_radius, params.patch_radius,
                                        params.keeps_guide());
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

Result<void> check_stream_fits(const gpu::DeviceProps& props, const model::FrameShape& shape,
                               const model::NlmParams& params,
                               std::optional<core::settings::Depth> output_depth,
                               std::optional<uint32_t> reach) {
  (void)output_depth;  // wire words are fewer bytes than one output frame
  if (auto ok = streams::check_service_fits(props, shape, params.services(), reach); !ok) return ok;
  return check_shared(props, shape, params);
}

}  // namespace lumivex::core::streams::nlmeans
