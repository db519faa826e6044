/*
 * Opens Vulkan clients on a CPU adapter, builds denoiser streams on them, and makes the frames
 * tests feed in and score. Picture data runs from load_kodak through pan_luma, which cuts a moving
 * grey window, to add_noise; psnr then compares two planes. flat_plane and spatial_params give
 * simpler inputs. The validation message log is not tied to one client, so DeviceTest empties it
 * before a test and turns what it holds afterwards into failures.
 */
#include "nlm_support/stream_support.hpp"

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
    config.kernel_cache_dir = root / "nlm_stream_kernel_cache";
    // The result is kept only so that this block runs once. If the install is refused, the client
    // below is still opened, under whatever configuration is in force.
    return gpu::install_runtime_config(config).has_value();
  }();
  (void)configured;
  ::setenv("LUMIVEX_VK_VALIDATION", "1", 1);
  auto client = gpu::GpuClient::open(gpu::Backend::Vulkan,
                                     gpu::DeviceSelector{gpu::DeviceSelector::Kind::Cpu, 0});
  if (!client) return std::nullopt;
  return std::move(*client);
}

Result<std::unique_ptr<core::nlmeans::NlmDenoiser>> build_stream(
    const core::nlmeans::NlmParams& params, uint32_t width, uint32_t height,
    std::optional<core::nlmeans::Depth> depth) {
  auto client = open_cpu_client();
  // LMX_STREAM_OR_SKIP compares this exact text to tell a missing adapter from a real failure, so
  // the two must change together.
  if (!client) return fail("no Vulkan CPU adapter");
  return core::nlmeans::NlmDenoiser::with_output_format(std::move(*client), params, width, height,
                                                        depth);
}

void DeviceTest::SetUp() { gpu::vulkan_debug::clear_validation_messages(); }

void DeviceTest::TearDown() {
  for (const std::string& message : gpu::vulkan_debug::validation_messages()) {
    ADD_FAILURE() << "validation layer: " << message;
  }
}

core::nlmeans::NlmParams spatial_params(core::nlmeans::StreamKind kind) {
  core::nlmeans::NlmParams p;
  p.temporal_radius = 0;
  p.search_radius = 2;
  p.patch_radius = 2;
  p.strength = 12.0f;
  p.self_weight = 1.0f;
  p.stream_kind = kind;
  return p;
}

std::vector<uint8_t> flat_plane(uint64_t pixels, uint32_t value, core::nlmeans::Depth depth) {
  if (depth == core::nlmeans::Depth::Eight) {
    return std::vector<uint8_t>(pixels, static_cast<uint8_t>(value));
  }
  std::vector<uint8_t> plane(pixels * 2);
  for (uint64_t i = 0; i < pixels; ++i) {
    // Low byte first: 1023 becomes 255, 3.
    plane[2 * i] = static_cast<uint8_t>(value & 0xff);
    plane[2 * i + 1] = static_cast<uint8_t>(value >> 8);
  }
  return plane;
}

namespace {

// The next header token of a PPM, skipping white space and comments.
bool next_token(std::istream& in, std::string& token) {
  token.clear();
  char c;
  while (in.get(c)) {
    if (c == '#') {
      while (in.get(c) && c != '\n') {
      }
      continue;
    }
    if (std::isspace(static_cast<unsigned char>(c))) {
      // The one white space that ends a token is consumed with it. After maxval the stream
      // therefore stands on the first sample byte, even if that byte looks like white space or
      // '#'.
      if (!token.empty()) return true;
      continue;
    }
    token.push_back(c);
  }
  return !token.empty();
}

}  // namespace

std::optional<Photo> load_kodak(const std::string& name) {
  const char* root = std::getenv("LUMIVEX_TEST_DATA");
  const std::string dir = root != nullptr ? root : "/work/shared/data";
  std::ifstream in(dir + "/kodak/" + name, std::ios::binary);
  if (!in) return std::nullopt;
  std::string magic, w, h, maxval;
  if (!next_token(in, magic) || magic != "P6" || !next_token(in, w) || !next_token(in, h) ||
      !next_token(in, maxval) || maxval != "255") {
    return std::nullopt;
  }
  Photo photo;
  photo.width = static_cast<uint32_t>(std::stoul(w));
  photo.height = static_cast<uint32_t>(std::stoul(h));
  photo.rgb.resize(size_t{photo.width} * photo.height * 3);
  in.read(reinterpret_cast<char*>(photo.rgb.data()),
          static_cast<std::streamsize>(photo.rgb.size()));
  // A short pixel block counts as no photo; otherwise the zeros from resize would pass as picture.
  if (in.gcount() != static_cast<std::streamsize>(photo.rgb.size())) return std::nullopt;
  return photo;
}

Clip pan_luma(const Photo& photo, uint32_t width, uint32_t height, uint32_t frames, uint32_t x0,
              uint32_t y0, int32_t dx, int32_t dy) {
  Clip clip{width, height, {}};
  for (uint32_t f = 0; f < frames; ++f) {
    const int64_t ox = int64_t{x0} + int64_t{dx} * f;
    const int64_t oy = int64_t{y0} + int64_t{dy} * f;
    std::vector<uint8_t> frame(size_t{width} * height);
    for (uint32_t y = 0; y < height; ++y) {
      for (uint32_t x = 0; x < width; ++x) {
        // Signed 64-bit coordinates let the window leave the photo, where the edge pixel is
        // repeated. With x0 = 10, dx = -4 and frame 3, ox is -2, and columns 0 to 2 all read
        // source column 0.
        const int64_t sx = std::clamp<int64_t>(ox + x, 0, photo.width - 1);
        const int64_t sy = std::clamp<int64_t>(oy + y, 0, photo.height - 1);
        const uint8_t* p = &photo.rgb[(size_t(sy) * photo.width + size_t(sx)) * 3];
        const double luma = 0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2];
        frame[size_t{y} * width + x] = static_cast<uint8_t>(std::lround(luma));
      }
    }
    clip.frames.push_back(std::move(frame));
  }
  return clip;
}

Clip add_noise(const Clip& clean, double sigma, uint32_t seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> noise(0.0, sigma);
  Clip noisy = clean;
  for (auto& frame : noisy.frames) {
    for (auto& v : frame) {
      // One generator runs through the frames in order, so they do not share a noise pattern, yet
      // a seed repeats the same clip. Clamping comes before the narrowing cast: 250 plus 9.6
      // rounds to 260 and is stored as 255, not wrapped to 4.
      v = static_cast<uint8_t>(std::clamp<long>(std::lround(v + noise(rng)), 0, 255));
    }
  }
  return noisy;
}

double psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  double se = 0.0;
  for (size_t i = 0; i < a.size(); ++i) {
    const double d = double(a[i]) - double(b[i]);
    se += d * d;
  }
  const double mse = se / static_cast<double>(a.size());
  // The floor keeps identical planes finite, at about 168 dB; a mean squared error of 1 gives
  // about 48.1 dB.
  return 10.0 * std::log10(255.0 * 255.0 / std::max(mse, 1e-12));
}

}  // namespace lumivex::test
