/*
 * Makes 8-bit clips from bare luma planes and measures the difference between two clips as one
 * PSNR pooled over all compared samples.
 */
#include "clip.hpp"

#include <cmath>
#include <limits>

namespace lmx_denoise {

Clip luma_only_clip(int width, int height, const std::vector<std::vector<uint8_t>>& luma) {
  Clip clip;
  clip.format.width = width;
  clip.format.height = height;
  for (const auto& y : luma) {
    // Chroma sizes round up: a 5x5 frame gets two 3x3 planes of 128.
    clip.frames.push_back(Frame{y, std::vector<uint8_t>(clip.format.plane_bytes(1), 128),
                                std::vector<uint8_t>(clip.format.plane_bytes(2), 128)});
  }
  return clip;
}

double psnr(const Clip& a, const Clip& b, int first_plane, int last_plane) {
  double sum = 0;
  double count = 0;
  // The layout of `a` is used to read both clips, so `b` must have the same format and plane
  // sizes.
  const bool wide = a.format.bytes_per_sample() == 2;
  for (size_t f = 0; f < a.frames.size() && f < b.frames.size(); ++f) {
    for (int p = first_plane; p <= last_plane && p < a.format.planes(); ++p) {
      const auto& x = a.frames[f][static_cast<size_t>(p)];
      const auto& y = b.frames[f][static_cast<size_t>(p)];
      if (wide) {
        for (size_t i = 0; i + 1 < x.size(); i += 2) {
          // Bytes 0x34, 0x12 combine to 0x1234.
          const double d = (x[i] | x[i + 1] << 8) - (y[i] | y[i + 1] << 8);
          sum += d * d;
          count += 1;
        }
      } else {
        for (size_t i = 0; i < x.size(); ++i) {
          const double d = static_cast<double>(x[i]) - y[i];
          sum += d * d;
          count += 1;
        }
      }
    }
  }
  // Also the result when no sample was compared.
  if (count == 0 || sum == 0) return std::numeric_limits<double>::infinity();
  const double peak = static_cast<double>((1 << a.format.bits) - 1);
  // At 8 bits the peak is 255, so a mean squared error of 1 gives about 48.1 dB.
  return 10.0 * std::log10(peak * peak / (sum / count));
}

}  // namespace lmx_denoise
