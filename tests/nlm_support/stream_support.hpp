// Shared pieces of the NL-means stream's device tests: a Vulkan client on the
// CPU adapter with validation on, streams built on it, stream parameters,
// frames in the wire format, and noisy clips panned across a real photograph.
//
// Owns: test fixtures only. Depends on: the engine's stream and the GPU
// runtime; on no test folder. Thread safety: the tests of one process run on
// one thread.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lumivex/error.hpp"
#include "lumivex/gpu/client.hpp"
#include "nlmeans/denoiser.hpp"
#include "nlmeans/params.hpp"
#include "support/require.hpp"

namespace lumivex::test {

// A Vulkan client on the CPU adapter, with the validation layers asked for
// before it opens; nothing when the machine has none.
std::optional<gpu::GpuClient> open_cpu_client();

// A stream of `params` on a client of open_cpu_client(); the failure
// "no Vulkan CPU adapter" when the machine has none.
Result<std::unique_ptr<core::nlmeans::NlmDenoiser>> build_stream(
    const core::nlmeans::NlmParams& params, uint32_t width, uint32_t height,
    std::optional<core::nlmeans::Depth> depth);

// Device tests: the Vulkan validation layer must have nothing to report.
class DeviceTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
};

// Spatial NL-means parameters: r = 0, search radius 2, patch radius 2.
core::nlmeans::NlmParams spatial_params(core::nlmeans::StreamKind kind);

// One plane of `pixels` samples of one value, in the wire format of `depth`.
std::vector<uint8_t> flat_plane(uint64_t pixels, uint32_t value, core::nlmeans::Depth depth);

// An 8-bit RGB photograph.
struct Photo {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> rgb;  // row-major, three bytes per pixel
};
// Reads a binary PPM (P6, 8 bits) from the shared test data; nothing when
// the file is missing.
std::optional<Photo> load_kodak(const std::string& name);

// A clip of `frames` luma frames (BT.601 weights) of width x height, the
// window moving by (dx, dy) pixels per frame from (x0, y0).
struct Clip {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<std::vector<uint8_t>> frames;
};
Clip pan_luma(const Photo& photo, uint32_t width, uint32_t height, uint32_t frames, uint32_t x0,
              uint32_t y0, int32_t dx, int32_t dy);
// The clip with Gaussian noise of `sigma` (8-bit units) from a fixed seed,
// rounded and clamped to 0..255.
Clip add_noise(const Clip& clean, double sigma, uint32_t seed);

// Peak signal-to-noise ratio of two 8-bit planes in dB.
double psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b);

}  // namespace lumivex::test

// Declares `NlmDenoiser& var`, a stream built by build_stream; skips (fails
// under CI=true) without a CPU adapter and fails the test on any other
// refusal.
#define LMX_STREAM_OR_SKIP(var, params, w, h, depth)                              \
  auto var##_built = ::lumivex::test::build_stream(params, w, h, depth);          \
  if (!var##_built && var##_built.error().message() == "no Vulkan CPU adapter") { \
    LMX_MISSING("no Vulkan CPU adapter");                                         \
  }                                                                               \
  ASSERT_TRUE(var##_built) << var##_built.error().chain();                        \
  ::lumivex::core::nlmeans::NlmDenoiser& var = **var##_built
