/*
 * Computes on the CPU, one pixel at a time, what the non-local-means, bilateral and wire-format
 * kernels are compared with. Wire words are unpacked into float lanes; a window or pair pass then
 * adds weighted neighbours to the shared accumulators, the finish divides them out together with
 * the centre pixel, and packing turns the result back into words. The accumulators carry over
 * between calls, so every accumulation has to come before the finish. The bilateral filter uses
 * none of them and normalises by itself. Neighbours outside the frame are read from its nearest
 * edge pixel.
 */
#include "lumivex-core/kernels/nlmeans/reference.hpp"

#include <algorithm>
#include <cmath>

#include "support/reference_math.hpp"

namespace lumivex::test::kernels::nlmeans {

namespace {

// Any depth other than 8 takes a 16-bit half word per sample, so 10-bit samples are not packed
// tightly.
uint32_t samples_per_word(uint32_t bits) { return bits == 8 ? 4 : 2; }
// Three channels occupy four lanes; the fourth is padding.
uint32_t stored(uint32_t channels) { return channels == 3 ? 4 : channels; }

// Only the first channels entries count, so the padding lane never adds to a distance.
float sum_sq(std::span<const float> a, std::span<const float> b, uint32_t channels) {
  float acc = 0.0f;
  for (uint32_t c = 0; c < channels; ++c) {
    const float d = a[c] - b[c];
    acc = acc + d * d;
  }
  return acc;
}

}  // namespace

// Lays the samples out as little-endian bytes and fills the last word with zeros. At 10 bits,
// 0x3ff and 0x001 become the bytes ff 03 01 00 and so the word 0x000103ff.
std::vector<uint32_t> wire_words(std::span<const uint32_t> samples, uint32_t bits) {
  std::vector<uint8_t> bytes;
  for (uint32_t s : samples) {
    bytes.push_back(static_cast<uint8_t>(s & 0xff));
    if (bits > 8) bytes.push_back(static_cast<uint8_t>((s >> 8) & 0xff));
  }
  while (bytes.size() % 4 != 0) bytes.push_back(0);
  std::vector<uint32_t> words(bytes.size() / 4);
  for (size_t i = 0; i < words.size(); ++i) {
    // Each byte is widened to unsigned 32 bits before its shift; as a promoted signed int, a high
    // byte of 0x80 or more would shift into the sign bit.
    words[i] = uint32_t{bytes[4 * i]} | uint32_t{bytes[4 * i + 1]} << 8 |
               uint32_t{bytes[4 * i + 2]} << 16 | uint32_t{bytes[4 * i + 3]} << 24;
  }
  return words;
}

uint32_t wire_sample(std::span<const uint32_t> words, uint32_t k, uint32_t bits) {
  const uint32_t spw = samples_per_word(bits);
  const uint32_t field = 32 / spw;
  const uint32_t mask = field == 32 ? ~0u : (1u << field) - 1u;
  // The lowest bits hold the first sample: at 8 bits, k = 5 is word 1 shifted right by 8.
  return (words[k / spw] >> ((k % spw) * field)) & mask;
}

// The wire is read plane after plane and written pixel by pixel. With 9 pixels of 3 channels,
// channel 1 of pixel 2 comes from sample 9 + 2 = 11 and goes to out[2 x 4 + 1]. The padding lane
// keeps its initial 0.
std::vector<float> unpack_reference(std::span<const uint32_t> words, uint32_t pixels,
                                    uint32_t channels, uint32_t bits, float max) {
  const uint32_t lanes = stored(channels);
  std::vector<float> out(size_t{pixels} * lanes, 0.0f);
  for (uint32_t p = 0; p < pixels; ++p) {
    for (uint32_t c = 0; c < channels; ++c) {
      out[size_t{p} * lanes + c] =
          static_cast<float>(wire_sample(words, c * pixels + p, bits)) / max;
    }
  }
  return out;
}

std::vector<uint32_t> pack_reference(std::span<const float> frame, uint32_t pixels,
                                     uint32_t channels, uint32_t bits, float max) {
  const uint32_t lanes = stored(channels);
  const uint32_t spw = samples_per_word(bits);
  const uint32_t field = 32 / spw;
  const uint32_t mask = (1u << field) - 1u;
  const uint32_t total = pixels * channels;
  // Rounded up for a partly filled last word, and zeroed because the samples are ORed in.
  std::vector<uint32_t> words((total + spw - 1) / spw, 0u);
  for (uint32_t t = 0; t < total; ++t) {
    // Chroma reads back plane after plane, every other stream per pixel.
    const uint32_t pixel = channels == 2 ? t % pixels : t / channels;
    // With 9 pixels, t = 11 is lane 1 of pixel 2 for chroma, but lane 2 of pixel 3 for three
    // channels.
    const uint32_t lane = channels == 2 ? t / pixels : t % channels;
    float v = frame[size_t{pixel} * lanes + lane];
    // A NaN would pass through the clamp, and converting it to an integer is undefined.
    if (std::isnan(v)) v = 0.0f;
    float y = std::clamp(v, 0.0f, 1.0f) * max;
    // The cast truncates, so adding a half rounds to nearest: 0.5 x 255 = 127.5 becomes 128.
    y = y + 0.5f;
    const uint32_t value = static_cast<uint32_t>(y) & mask;
    words[t / spw] |= value << ((t % spw) * field);
  }
  return words;
}

// Returns a view of the pixel's n lanes inside the ring, not a copy. Only x and y are clamped; the
// slot must be valid.
std::span<const float> Frame::clamped(std::span<const float> ring, int x, int y,
                                      uint32_t slot) const {
  const size_t i = index(static_cast<uint32_t>(clamp_to(x, width)),
                         static_cast<uint32_t>(clamp_to(y, height)), slot);
  return ring.subspan(i, n);
}

// Blends the centre pixel into the sums, weighted by wref times the largest neighbour weight or
// the floor, whichever is greater. With wref 1, largest weight 0.5, weight sum 1.5, centre 0.8 and
// accumulated 0.6, the result is (0.4 + 0.6) / 2 = 0.5.
void finish_reference(const Frame& f, uint32_t channels, std::span<const float> input,
                      std::span<float> output, const Accumulators& acc, uint32_t center_frame,
                      uint32_t output_frame, float wref, float centre_floor) {
  const float threshold = 1e-30f;
  for (uint32_t y = 0; y < f.height; ++y) {
    for (uint32_t x = 0; x < f.width; ++x) {
      const size_t p = size_t{y} * f.width + x;
      const float wc = wref * std::max(acc.max_weight[p], centre_floor);
      const float total = wc + acc.weight_sum[p];
      const float* centre = &input[f.index(x, y, center_frame)];
      float* out = &output[f.index(x, y, output_frame)];
      // Clears the lanes past the channels too. The centre is read after this, so the output pixel
      // must not overlap it.
      for (uint32_t c = 0; c < f.n; ++c) out[c] = 0.0f;
      // With next to no weight the division would blow up, so the centre is copied instead.
      if (total > threshold) {
        const float inv = 1.0f / total;
        for (uint32_t c = 0; c < channels; ++c) {
          const float scaled = centre[c] * wc;
          out[c] = (scaled + acc.accum[p * f.n + c]) * inv;
        }
      } else {
        for (uint32_t c = 0; c < channels; ++c) out[c] = centre[c];
      }
    }
  }
}

// Adds one search offset q and its mirror image to every pixel; a caller runs it once per offset.
// At x = 10 with q_x = 3 the forward sample is column 13, weighted by weights_fwd at 10, and the
// backward sample is column 7.
void accumulate_reference(const Frame& f, std::span<const float> input, Accumulators& acc,
                          std::span<const float> weights_fwd, std::span<const float> weights_bwd,
                          uint32_t frame_fwd, uint32_t frame_bwd, int q_x, int q_y) {
  for (uint32_t y = 0; y < f.height; ++y) {
    for (uint32_t x = 0; x < f.width; ++x) {
      const size_t p = size_t{y} * f.width + x;
      const int bx = clamp_to(static_cast<int>(x) - q_x, f.width);
      const int by = clamp_to(static_cast<int>(y) - q_y, f.height);
      const float w_fwd = weights_fwd[p];
      // The backward weight is stored at the neighbour's position, p - q, so it is looked up
      // there, clamped just as the sample is.
      const float w_bwd = weights_bwd[size_t(by) * f.width + bx];
      const auto fwd =
          f.clamped(input, static_cast<int>(x) + q_x, static_cast<int>(y) + q_y, frame_fwd);
      const auto bwd =
          f.clamped(input, static_cast<int>(x) - q_x, static_cast<int>(y) - q_y, frame_bwd);
      acc.max_weight[p] = std::max(std::max(w_fwd, w_bwd), acc.max_weight[p]);
      for (uint32_t c = 0; c < f.n; ++c) {
        const float a = acc.accum[p * f.n + c] + fwd[c] * w_fwd;
        acc.accum[p * f.n + c] = a + bwd[c] * w_bwd;
      }
      acc.weight_sum[p] = acc.weight_sum[p] + (w_fwd + w_bwd);
    }
  }
}

// Every pixel averages the full (2r + 1)^2 taps, so near an edge the repeated edge pixels count
// several times. Input and output must be separate, since later pixels still read the unfiltered
// neighbours.
void bilateral_reference(const Frame& f, uint32_t channels, uint32_t radius,
                         std::span<const float> input, std::span<float> output, uint32_t slot,
                         float inv_two_sigma_s_sq, float inv_two_sigma_r_sq) {
  const int r = static_cast<int>(radius);
  std::vector<float> acc(f.n);
  for (uint32_t y = 0; y < f.height; ++y) {
    for (uint32_t x = 0; x < f.width; ++x) {
      const auto centre = f.clamped(input, static_cast<int>(x), static_cast<int>(y), slot);
      std::fill(acc.begin(), acc.end(), 0.0f);
      float wsum = 0.0f;
      for (int dy = -r; dy <= r; ++dy) {
        for (int dx = -r; dx <= r; ++dx) {
          const auto v = f.clamped(input, static_cast<int>(x) + dx, static_cast<int>(y) + dy, slot);
          const float rs = sum_sq(v, centre, channels);
          const float e =
              static_cast<float>(dx * dx + dy * dy) * inv_two_sigma_s_sq + rs * inv_two_sigma_r_sq;
          const float w = std::exp(-e);
          for (uint32_t c = 0; c < f.n; ++c) acc[c] += v[c] * w;
          wsum += w;
        }
      }
      // The centre tap has distance 0 and weight 1, so for finite input and non-negative factors
      // the sum is at least 1.
      const float inv = 1.0f / wsum;
      float* out = &output[f.index(x, y, slot)];
      for (uint32_t c = 0; c < f.n; ++c) out[c] = acc[c] * inv;
    }
  }
}

// Patch distances come from the guide, the averaged values from the input, both in slot frame_t.
// The sums start afresh for each pixel and go to the accumulators once its window is done.
void fused_single_window_reference(const Frame& f, uint32_t channels, uint32_t patch_radius,
                                   uint32_t search_radius, std::span<const float> input,
                                   std::span<const float> guide, Accumulators& acc,
                                   uint32_t frame_t, float h2_inv_norm,
                                   std::span<const float> spatial_offset_lut) {
  const int pr = static_cast<int>(patch_radius);
  const int sr = static_cast<int>(search_radius);
  const int side = 2 * sr + 1;
  const float scale = channel_scale(channels);
  std::vector<float> value(f.n);
  for (uint32_t y = 0; y < f.height; ++y) {
    for (uint32_t x = 0; x < f.width; ++x) {
      const int px = static_cast<int>(x);
      const int py = static_cast<int>(y);
      std::fill(value.begin(), value.end(), 0.0f);
      float wsum = 0.0f;
      float wmax = 0.0f;
      for (int qy = -sr; qy <= sr; ++qy) {
        for (int qx = -sr; qx <= sr; ++qx) {
          if (qx == 0 && qy == 0) continue;  // the centre is the finish's
          float d = 0.0f;
          for (int ky = -pr; ky <= pr; ++ky) {
            for (int kx = -pr; kx <= pr; ++kx) {
              const auto c = f.clamped(guide, px + kx, py + ky, frame_t);
              // The candidate is clamped from the unclamped sum: at px = 0, kx = -2 and qx = 3 it
              // reads column 1, while the centre patch reads column 0.
              const auto v = f.clamped(guide, px + kx + qx, py + ky + qy, frame_t);
              d += sum_sq(c, v, channels) * scale;
            }
          }
          // The table runs row by row from offset (-sr, -sr): with sr = 3, qx = 1 and qy = -2 the
          // entry is 1 x 7 + 4 = 11.
          const float offset = spatial_offset_lut[(qy + sr) * side + (qx + sr)];
          const float w = welsch(d, h2_inv_norm, offset);
          const auto v = f.clamped(input, px + qx, py + qy, frame_t);
          for (uint32_t c = 0; c < f.n; ++c) value[c] += v[c] * w;
          wsum += w;
          wmax = std::max(wmax, w);
        }
      }
      add_window_sums(acc, size_t{y} * f.width + x, value, wsum, wmax);
    }
  }
}

}  // namespace lumivex::test::kernels::nlmeans
