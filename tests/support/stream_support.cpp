/*
 * Builds denoiser streams on a Vulkan CPU adapter and measures what they do to a clip.
 * build_stream() opens a new client for each stream, and denoised_psnr() runs one over a whole
 * clip. open_cpu_client() asks for the validation layer through the environment, and DeviceTest
 * turns the messages recorded during a test into failures. The other helpers supply parameters,
 * flat planes and a per-frame quality check.
 */
#include "support/stream_support.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

#include "lumivex/gpu/config.hpp"
#include "lumivex/gpu/vulkan_debug.hpp"

namespace lumivex::test {

std::optional<gpu::GpuClient> open_cpu_client() {
  // Every stream opens its own client; a kernel cache on disk lets the later
  // ones load what the first one compiled.
  static const bool configured = [] {
    gpu::RuntimeConfig config = gpu::RuntimeConfig::defaults();
    const char* build = std::getenv("LUMIVEX_BUILD_DIR");
    const std::filesystem::path root =
        build != nullptr ? std::filesystem::path(build) : std::filesystem::temp_directory_path();
    // With LUMIVEX_BUILD_DIR=/b the cache is /b/nlm_stream_kernel_cache; without it, the folder
    // goes under the system's temporary directory.
    config.kernel_cache_dir = root / "nlm_stream_kernel_cache";
    return gpu::install_runtime_config(config).has_value();
  }();
  (void)configured;
  ::setenv("LUMIVEX_VK_VALIDATION", "1", 1);
  auto client = gpu::GpuClient::open(gpu::Backend::Vulkan,
                                     gpu::DeviceSelector{gpu::DeviceSelector::Kind::Cpu, 0});
  // The error is dropped here, so build_stream() reports any failed open as a missing CPU adapter.
  if (!client) return std::nullopt;
  return std::move(*client);
}

Result<std::unique_ptr<core::streams::nlmeans::NlmDenoiser>> build_stream(
    const core::model::NlmParams& params, uint32_t width, uint32_t height,
    std::optional<core::settings::Depth> depth) {
  auto client = open_cpu_client();
  if (!client) return fail("no Vulkan CPU adapter");
  return core::streams::nlmeans::NlmDenoiser::with_output_format(std::move(*client), params, width,
                                                                 height, depth);
}

// Messages left by earlier work must not count against this test.
void DeviceTest::SetUp() { gpu::vulkan_debug::clear_validation_messages(); }

// Clients held as fixture members are destroyed after this, so messages from their closing are not
// seen here.
void DeviceTest::TearDown() {
  for (const std::string& message : gpu::vulkan_debug::validation_messages()) {
    ADD_FAILURE() << "validation layer: " << message;
  }
}

std::optional<double> denoised_psnr(const quality::LumaClip& clean, const quality::LumaClip& noisy,
                                    const core::model::NlmParams& params) {
  auto stream = build_stream(params, clean.width, clean.height, core::settings::Depth::Eight);
  // ASSERT_TRUE needs a void function, hence the expectation followed by an explicit return.
  EXPECT_TRUE(stream) << stream.error().chain();
  if (!stream) return std::nullopt;
  const auto outputs = denoise_clip(**stream, noisy, params.temporal_radius);
  if (outputs.size() != clean.frames.size()) return std::nullopt;
  double sum = 0.0;
  for (size_t f = 0; f < outputs.size(); ++f) sum += psnr(outputs[f], clean.frames[f]);
  // The mean is taken over decibels, not over the error: frames at 30 and 40 dB give 35.
  return sum / static_cast<double>(outputs.size());
}

void expect_psnr_gain(const std::vector<std::vector<uint8_t>>& outputs,
                      const quality::LumaClip& noisy, const quality::LumaClip& clean,
                      double gain_db) {
  ASSERT_EQ(outputs.size(), noisy.frames.size());
  for (size_t f = 0; f < outputs.size(); ++f) {
    const double before = psnr(noisy.frames[f], clean.frames[f]);
    const double after = psnr(outputs[f], clean.frames[f]);
    // Each frame must gain by itself, and strictly: from 28 dB with a gain of 2, exactly 30 fails.
    EXPECT_GT(after, before + gain_db)
        << "frame " << f << ": " << before << " dB -> " << after << " dB";
  }
}

core::model::NlmParams spatial_params(core::settings::StreamKind kind) {
  core::model::NlmParams p;
  p.temporal_radius = 0;
  p.search_radius = 2;
  p.patch_radius = 2;
  p.strength = 12.0f;
  p.self_weight = 1.0f;
  p.stream_kind = kind;
  return p;
}

std::vector<uint8_t> flat_plane(uint64_t pixels, uint32_t value, core::settings::Depth depth) {
  if (depth == core::settings::Depth::Eight) {
    return std::vector<uint8_t>(pixels, static_cast<uint8_t>(value));
  }
  std::vector<uint8_t> plane(pixels * 2);
  for (uint64_t i = 0; i < pixels; ++i) {
    // Deeper samples take two bytes, low byte first: 1023 is stored as 0xff, 0x03.
    plane[2 * i] = static_cast<uint8_t>(value & 0xff);
    plane[2 * i + 1] = static_cast<uint8_t>(value >> 8);
  }
  return plane;
}

}  // namespace lumivex::test
