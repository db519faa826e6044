// What the NL4D stream's device tests share: stream options as the front end
// fills them, NL4D streams and facade Denoisers on the Vulkan CPU adapter,
// and frames of one value per plane.
//
// Owns: test fixtures only. Depends on: the engine's NL4D stream and facade
// and the NL-means stream test support. Thread safety: the tests of one
// process run on one thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "lumivex/core/facade/denoiser.hpp"
#include "lumivex/error.hpp"
#include "model/nl4d_params.hpp"
#include "streams/nl4d/denoiser.hpp"

namespace lumivex::test::streams::nl4d {

// The NL4D options of the front end's "base" preset with a fixed sigma and
// the noise map off (nothing then depends on the noise measurement).
core::Nl4dOptions fixed_sigma_options(float sigma = 0.02f);

// The options of one stream of kind `kind` and radius r.
core::DenoiserOptions stream_options(core::settings::StreamKind kind, uint32_t r,
                                     const core::Nl4dOptions& nl4d,
                                     std::optional<core::settings::Depth> depth);

// The NL4D parameters the facade assembles from those options.
Result<core::model::Nl4dParams> stream_params(const core::DenoiserOptions& options);

// An NL4D stream on a CPU-adapter client; "no Vulkan CPU adapter" without one.
// `layout` replaces the accumulators' layout the stream would choose.
Result<std::unique_ptr<core::streams::nl4d::Nl4dDenoiser>> build_nl4d(
    const core::model::Nl4dParams& params, uint32_t width, uint32_t height,
    std::optional<core::settings::Depth> depth,
    std::optional<core::kernels::collab::AccumLayout> layout = std::nullopt);

// A facade Denoiser on the CPU adapter.
core::DenoiserResult<core::Denoiser> build_denoiser(const core::DenoiserOptions& options,
                                                    uint32_t width, uint32_t height);

// Planes of one 8-bit value each, for a stream of `channels` planes.
std::vector<std::vector<uint8_t>> flat_frame(uint32_t width, uint32_t height, uint32_t channels,
                                             uint8_t value);

}  // namespace lumivex::test::streams::nl4d

// Declares `Nl4dDenoiser& var`; skips (fails under CI=true) without a CPU
// adapter and fails the test on any other refusal.
#define LMX_NL4D_OR_SKIP(var, params, w, h, depth)                                    \
  auto var##_built = ::lumivex::test::streams::nl4d::build_nl4d(params, w, h, depth); \
  if (!var##_built && var##_built.error().message() == "no Vulkan CPU adapter") {     \
    LMX_MISSING("no Vulkan CPU adapter");                                             \
  }                                                                                   \
  ASSERT_TRUE(var##_built) << var##_built.error().chain();                            \
  ::lumivex::core::streams::nl4d::Nl4dDenoiser& var = **var##_built
