/*
 * Drives a Denoiser at a steady pace for the long-run tests. Each frame is computed from its index
 * alone, pushed as one 8-bit plane, and an output is collected only once the queue is full. The
 * stream carries over between calls, so a warm-up run and a measured run can continue one clip.
 */
#include "lumivex-core/streams/nlmeans/steady/steady_support.hpp"

#include <cstdlib>
#include <filesystem>
#include <string>

#include "lumivex/gpu/config.hpp"
#include "model/nlm_params.hpp"

namespace lumivex::test::streams::nlmeans::steady {

void configure_runtime() {
  // The static's initialiser runs on the first call only, so each test's SetUp can call this
  // freely.
  static const bool configured = [] {
    gpu::RuntimeConfig config = gpu::RuntimeConfig::defaults();
    const char* build = std::getenv("LUMIVEX_BUILD_DIR");
    const std::filesystem::path root =
        build != nullptr ? std::filesystem::path(build) : std::filesystem::temp_directory_path();
    config.kernel_cache_dir = root / "nlm_steady_kernel_cache";
    return gpu::install_runtime_config(config).has_value();
  }();
  (void)configured;
}

core::DenoiserOptions small_options(uint32_t temporal_radius) {
  core::DenoiserOptions options;
  options.mode = temporal_radius == 0 ? core::DenoisingMode::spacial()
                                      : core::DenoisingMode::temporal(temporal_radius);
  core::NlmeansOptions nlm;
  nlm.tuning.search_radius = 1;
  nlm.tuning.patch_radius = 1;
  nlm.tuning.strength = 8.0f;
  options.algorithm = nlm;
  options.output_depth = core::Depth::Eight;
  return options;
}

std::optional<core::DenoiserError> run_frames(core::Denoiser& d, int first, int count) {
  for (int k = first; k < first + count; ++k) {
    const std::vector<uint8_t> plane = ramp_frame(k);
    const core::PlaneView planes[] = {plane};
    if (auto pushed = d.push_frame_wire(planes, core::Depth::Eight); !pushed) {
      return pushed.error();
    }
    // Nothing is drained at the end: outputs below the limit stay queued, and the device fault
    // tests collect one of those.
    if (d.queued() < core::Denoiser::kQueueLimit) continue;
    auto out = d.recv_frame();
    if (!out) return out.error();
    // An empty result counts as a failure too; a good one holds 32 x 24 = 768 bytes.
    if (!*out || std::get<core::ByteBuffer>((*out)->data).size() != uint64_t{kWidth} * kHeight) {
      return core::DenoiserError::other(Error("frame " + std::to_string(k) + " came back wrong"));
    }
  }
  return std::nullopt;
}

std::vector<uint8_t> ramp_frame(int k) {
  std::vector<uint8_t> plane(uint64_t{kWidth} * kHeight);
  for (uint32_t y = 0; y < kHeight; ++y) {
    for (uint32_t x = 0; x < kWidth; ++x) {
      // The mask wraps the ramp: x = 31, y = 23, k = 0 gives 286, stored as 30.
      plane[y * kWidth + x] = static_cast<uint8_t>((x * 7 + y * 3 + k * 5) & 0xff);
    }
  }
  return plane;
}

}  // namespace lumivex::test::streams::nlmeans::steady
