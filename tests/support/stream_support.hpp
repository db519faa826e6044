// Shared pieces of the NL-means stream's device tests: a Vulkan client on the
// CPU adapter with validation on, streams built on it, stream parameters,
// frames in the wire format, and (from the quality library) noisy clips panned
// across a real photograph.
//
// Owns: test fixtures only. Depends on: the engine's stream and the GPU
// runtime; on no test folder. Thread safety: the tests of one process run on
// one thread.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "lumivex/error.hpp"
#include "lumivex/gpu/client.hpp"
#include "model/nlm_params.hpp"
#include "quality/photo_clip.hpp"
#include "streams/nlmeans/denoiser.hpp"
#include "support/require.hpp"

namespace lumivex::test {

// A Vulkan client on the CPU adapter, with the validation layers asked for
// before it opens; nothing when the machine has none.
std::optional<gpu::GpuClient> open_cpu_client();

// A stream of `params` on a client of open_cpu_client(); the failure
// "no Vulkan CPU adapter" when the machine has none.
Result<std::unique_ptr<core::streams::nlmeans::NlmDenoiser>> build_stream(
    const core::model::NlmParams& params, uint32_t width, uint32_t height,
    std::optional<core::settings::Depth> depth);

// Device tests: the Vulkan validation layer must have nothing to report.
class DeviceTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
};

// Spatial NL-means parameters: r = 0, search radius 2, patch radius 2.
core::model::NlmParams spatial_params(core::settings::StreamKind kind);

// One plane of `pixels` samples of one value, in the wire format of `depth`.
std::vector<uint8_t> flat_plane(uint64_t pixels, uint32_t value, core::settings::Depth depth);

// The 8-bit outputs of `stream` (an NL-means or an NL4D stream) over every
// frame of `clip`, in order: no output for the first `lag` pushes (the
// temporal radius of NL-means, twice that of NL4D), one for each push after
// them, and the last `lag` from the flush. A fault or an output out of turn
// fails the test, and the outputs then stop short.
template <class Stream>
std::vector<std::vector<uint8_t>> denoise_clip(Stream& stream, const quality::LumaClip& clip,
                                               uint32_t lag) {
  using core::settings::Depth;
  std::vector<std::vector<uint8_t>> outputs;
  for (size_t f = 0; f < clip.frames.size(); ++f) {
    const core::PlaneView planes[] = {clip.frames[f]};
    auto pushed = stream.push_frame_wire(planes, Depth::Eight);
    EXPECT_TRUE(pushed) << "frame " << f << ": " << pushed.error().chain();
    if (!pushed) return outputs;
    auto pending = stream.denoise_submit();
    EXPECT_TRUE(pending) << "frame " << f << ": " << pending.error().chain();
    if (!pending) return outputs;
    EXPECT_EQ(pending->has_value(), f >= lag) << "push " << f << " of a window lagging " << lag;
    if (!pending->has_value()) continue;
    auto out = std::move(**pending).wait();
    EXPECT_TRUE(out) << "frame " << f << ": " << out.error().chain();
    if (!out) return outputs;
    outputs.push_back(std::get<core::ByteBuffer>(out->data));
  }
  size_t flushed = 0;
  auto done = stream.flush([&](core::FrameOutput out) {
    outputs.push_back(std::get<core::ByteBuffer>(out.data));
    ++flushed;
  });
  EXPECT_TRUE(done) << done.error().chain();
  EXPECT_EQ(flushed, std::min<size_t>(lag, clip.frames.size()));
  EXPECT_EQ(outputs.size(), clip.frames.size());
  return outputs;
}

// The mean PSNR against `clean` of every output of a stream of `params` fed
// `noisy` through denoise_clip; nothing, after a failure the test has
// reported, when the stream refuses or stops short.
std::optional<double> denoised_psnr(const quality::LumaClip& clean, const quality::LumaClip& noisy,
                                    const core::model::NlmParams& params);

// Each output frame is at least `gain_db` dB closer (PSNR) to its clean frame
// than the noisy frame is.
void expect_psnr_gain(const std::vector<std::vector<uint8_t>>& outputs,
                      const quality::LumaClip& noisy, const quality::LumaClip& clean,
                      double gain_db);

// Photograph clips with a known truth and their measures.
using quality::add_noise;
using quality::load_kodak;
using quality::pan_luma;
using quality::Photo;
using quality::psnr;
using quality::rmse_over;
using quality::textured_quarter;
using Clip = quality::LumaClip;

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
  ::lumivex::core::streams::nlmeans::NlmDenoiser& var = **var##_built
