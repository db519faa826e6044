/*
 * Builds 8-bit clips from a photograph and measures how far a processed plane lies from its clean
 * source. load_kodak supplies the pixels, which mirrored can extend; pan_luma and pan_chroma then
 * cut a moving window through the shared pan_plane. Both noise functions pass a deviation rule to
 * add_scaled_noise, which works on a copy, so the clean clip remains available as the reference.
 * psnr scores whole planes, while rmse_over scores chosen pixels such as those textured_quarter
 * returns.
 */
#include "quality/photo_clip.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <numeric>
#include <random>

namespace lumivex::quality {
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
    // The white space that ends a token is consumed, and no more than that one character. After
    // the last header field the stream thus stands on the first pixel byte, even if that byte
    // looks like a space. The cast is needed because isspace is undefined for negative char
    // values.
    if (std::isspace(static_cast<unsigned char>(c))) {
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
  const std::string dir = root != nullptr ? root : LUMIVEX_DEFAULT_TEST_DATA;
  std::ifstream in(dir + "/kodak/" + name, std::ios::binary);
  if (!in) return std::nullopt;
  std::string magic, w, h, maxval;
  // The short-circuit order reads the fields as the file lays them out: magic, width, height,
  // maximum. Only a maximum of 255 passes, which means one byte per component.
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
  // A file shorter than its header promises is rejected here; bytes after the last pixel are
  // ignored.
  if (in.gcount() != static_cast<std::streamsize>(photo.rgb.size())) return std::nullopt;
  return photo;
}

Photo mirrored(const Photo& p) {
  Photo out{.width = 2 * p.width, .height = 2 * p.height, .rgb = {}};
  out.rgb.resize(size_t{out.width} * out.height * 3);
  for (uint32_t y = 0; y < out.height; ++y) {
    // The second half counts back from the edge. With a height of 4, row 4 takes row 3 and row 7
    // takes row 0, so the edge row appears twice at the seam and the index stays in range.
    const uint32_t sy = y < p.height ? y : 2 * p.height - 1 - y;
    for (uint32_t x = 0; x < out.width; ++x) {
      const uint32_t sx = x < p.width ? x : 2 * p.width - 1 - x;
      for (int c = 0; c < 3; ++c) {
        out.rgb[(size_t{y} * out.width + x) * 3 + c] = p.rgb[(size_t{sy} * p.width + sx) * 3 + c];
      }
    }
  }
  return out;
}

namespace {

// One plane of a pan: `weights` of R, G and B plus `offset`, rounded and
// clamped to 0..255.
LumaClip pan_plane(const Photo& photo, uint32_t width, uint32_t height, uint32_t frames,
                   uint32_t x0, uint32_t y0, int32_t dx, int32_t dy, const double (&weights)[3],
                   double offset) {
  LumaClip clip{.width = width, .height = height, .frames = {}};
  for (uint32_t f = 0; f < frames; ++f) {
    // Signed 64-bit positions let a pan go left of or above the photograph; in uint32_t such a
    // position would wrap to a huge value and clamp to the wrong edge.
    const int64_t ox = int64_t{x0} + int64_t{dx} * f;
    const int64_t oy = int64_t{y0} + int64_t{dy} * f;
    std::vector<uint8_t> frame(size_t{width} * height);
    for (uint32_t y = 0; y < height; ++y) {
      for (uint32_t x = 0; x < width; ++x) {
        const int64_t sx = std::clamp<int64_t>(ox + x, 0, photo.width - 1);
        const int64_t sy = std::clamp<int64_t>(oy + y, 0, photo.height - 1);
        const uint8_t* p = &photo.rgb[(size_t(sy) * photo.width + size_t(sx)) * 3];
        const double v = offset + weights[0] * p[0] + weights[1] * p[1] + weights[2] * p[2];
        frame[size_t{y} * width + x] =
            static_cast<uint8_t>(std::clamp<long>(std::lround(v), 0, 255));
      }
    }
    clip.frames.push_back(std::move(frame));
  }
  return clip;
}

// Gaussian noise of the deviation `sigma_at` gives each sample.
template <class Deviation>
LumaClip add_scaled_noise(const LumaClip& clean, uint32_t seed, Deviation sigma_at) {
  // One generator runs through all frames in order and draws once per sample. Clips of equal
  // dimensions and seed therefore get the same underlying noise, differing only in scale. The
  // sequence of std::normal_distribution is left to the standard library, so exact values can
  // differ between implementations.
  std::mt19937 rng(seed);
  std::normal_distribution<double> noise(0.0, 1.0);
  LumaClip noisy = clean;
  for (size_t f = 0; f < noisy.frames.size(); ++f) {
    auto& frame = noisy.frames[f];
    for (size_t i = 0; i < frame.size(); ++i) {
      const double n = sigma_at(f, i) * noise(rng);
      frame[i] = static_cast<uint8_t>(std::clamp<long>(std::lround(frame[i] + n), 0, 255));
    }
  }
  return noisy;
}

}  // namespace

LumaClip pan_luma(const Photo& photo, uint32_t width, uint32_t height, uint32_t frames, uint32_t x0,
                  uint32_t y0, int32_t dx, int32_t dy) {
  // The weights add up to 1, so a grey pixel keeps its level.
  return pan_plane(photo, width, height, frames, x0, y0, dx, dy, {0.299, 0.587, 0.114}, 0.0);
}

ChromaClip pan_chroma(const Photo& photo, uint32_t width, uint32_t height, uint32_t frames,
                      uint32_t x0, uint32_t y0, int32_t dx, int32_t dy) {
  // Each set of weights adds up to 0, so grey lands on 128. Pure blue gives U = 128 + 127.5 =
  // 255.5, which rounds to 256 and is clamped to 255.
  return {.u = pan_plane(photo, width, height, frames, x0, y0, dx, dy, {-0.168736, -0.331264, 0.5},
                         128.0),
          .v = pan_plane(photo, width, height, frames, x0, y0, dx, dy, {0.5, -0.418688, -0.081312},
                         128.0)};
}

LumaClip add_noise(const LumaClip& clean, double sigma, uint32_t seed) {
  return add_scaled_noise(clean, seed, [sigma](size_t, size_t) { return sigma; });
}

LumaClip add_brightness_noise(const LumaClip& clean, double sigma, uint32_t seed,
                              const LumaClip* brightness) {
  // A given brightness clip is read at the same frame and sample index as clean, so it must have
  // at least as many frames and samples. With sigma 10, level 128 gives a deviation of about 11.
  const LumaClip& level = brightness != nullptr ? *brightness : clean;
  return add_scaled_noise(clean, seed, [&](size_t f, size_t i) {
    return sigma * (0.2 + 1.8 * double(level.frames[f][i]) / 255.0);
  });
}

double psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  double se = 0.0;
  for (size_t i = 0; i < a.size(); ++i) {
    const double d = double(a[i]) - double(b[i]);
    se += d * d;
  }
  const double mse = se / static_cast<double>(a.size());
  // The floor on the error keeps identical planes from dividing by zero; they score about 168 dB.
  // The planes must not be empty, and b must be at least as long as a.
  return 10.0 * std::log10(255.0 * 255.0 / std::max(mse, 1e-12));
}

std::vector<uint32_t> textured_quarter(const std::vector<uint8_t>& plane, uint32_t width,
                                       uint32_t height) {
  constexpr int kRadius = 3;
  const size_t pixels = size_t{width} * height;
  std::vector<double> variance(pixels);
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      double sum = 0.0, sum_sq = 0.0;
      for (int ky = -kRadius; ky <= kRadius; ++ky) {
        for (int kx = -kRadius; kx <= kRadius; ++kx) {
          const int64_t sx = std::clamp<int64_t>(int64_t{x} + kx, 0, width - 1);
          const int64_t sy = std::clamp<int64_t>(int64_t{y} + ky, 0, height - 1);
          const double v = plane[size_t(sy) * width + size_t(sx)];
          sum += v;
          sum_sq += v * v;
        }
      }
      const double n = (2 * kRadius + 1) * (2 * kRadius + 1);
      // Variance as the mean of the squares minus the square of the mean, over the 49 samples of
      // the window. A flat area gives about 0, an edge a large value.
      variance[size_t{y} * width + x] = sum_sq / n - (sum / n) * (sum / n);
    }
  }
  std::vector<uint32_t> order(pixels);
  std::iota(order.begin(), order.end(), 0u);
  // The order starts as 0, 1, 2 and so on, and the stable sort leaves equal variances in that
  // order, which makes the choice repeatable on flat planes.
  std::stable_sort(order.begin(), order.end(),
                   [&](uint32_t a, uint32_t b) { return variance[a] > variance[b]; });
  // Adding 3 rounds the quarter up: 10 pixels keep 13 / 4 = 3. The second sort then returns the
  // kept indices to ascending order.
  order.resize((pixels + 3) / 4);
  std::sort(order.begin(), order.end());
  return order;
}

double rmse_over(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b,
                 const std::vector<uint32_t>& pixels) {
  double se = 0.0;
  for (uint32_t i : pixels) {
    const double d = double(a[i]) - double(b[i]);
    se += d * d;
  }
  // An empty pixel list divides by 1 and returns 0 instead of NaN.
  return std::sqrt(se / static_cast<double>(std::max<size_t>(pixels.size(), 1)));
}

}  // namespace lumivex::quality
