// What the steady-state tests share: the kernel cache in the build folder,
// small NL-means options, and runs of frames through a Denoiser.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "lumivex/core/facade/denoiser.hpp"

namespace lumivex::test::streams::nlmeans::steady {

// Installs the runtime configuration once (kernel cache under the build
// folder); call before the first client opens.
void configure_runtime();

// NL-means with a small window and patch, 8-bit wire output, of the given
// temporal radius.
core::DenoiserOptions small_options(uint32_t temporal_radius);

inline constexpr uint32_t kWidth = 32;
inline constexpr uint32_t kHeight = 24;

// Pushes frames first .. first + count - 1 of a moving ramp, collecting an
// output whenever two are queued; the first failure, or none.
std::optional<core::DenoiserError> run_frames(core::Denoiser& d, int first, int count);

// One luma frame of the run.
std::vector<uint8_t> ramp_frame(int k);

}  // namespace lumivex::test::streams::nlmeans::steady
