// CPU references of the NL-means kernels, written from the kernels'
// definitions and independent of their device bodies: the wire format, the
// finish and accumulate passes, the bilateral prefilter and the fused
// single-window search. Frames are flat float vectors of `n` lanes per pixel,
// pixel (x, y) of slot f at ((f x height + y) x width + x) x n.
//
// Owns: test-only reference code. Depends on: the standard library. Thread
// safety: pure functions.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "support/accumulators.hpp"

namespace lumivex::test::kernels::nlmeans {

// ---- wire format --------------------------------------------------------
// Host wire bytes of samples (1 byte each at 8 bits, 2 little-endian bytes at
// 10 and 12 bits) as little-endian 32-bit words, the last completed with 0.
std::vector<uint32_t> wire_words(std::span<const uint32_t> samples, uint32_t bits);
// Sample k of a word sequence.
uint32_t wire_sample(std::span<const uint32_t> words, uint32_t k, uint32_t bits);

// The slot an unpack writes: lane c of pixel p = sample c x pixels + p divided
// by max (spare lanes 0).
std::vector<float> unpack_reference(std::span<const uint32_t> words, uint32_t pixels,
                                    uint32_t channels, uint32_t bits, float max);
// The words a pack writes from a frame of stored_lanes(channels) lanes:
// NaN -> 0, clamp to [0, 1], x max + 0.5, truncate, mask to the field; the
// order is planar for two channels and interleaved otherwise.
std::vector<uint32_t> pack_reference(std::span<const float> frame, uint32_t pixels,
                                     uint32_t channels, uint32_t bits, float max);

// ---- accumulators -------------------------------------------------------
using test::Accumulators;

struct Frame {
  uint32_t n = 1;
  uint32_t width = 0;
  uint32_t height = 0;
  // The pixel vector at the clamped (x, y) of slot `slot` of a ring.
  std::span<const float> clamped(std::span<const float> ring, int x, int y, uint32_t slot) const;
  size_t index(uint32_t x, uint32_t y, uint32_t slot) const {
    return ((size_t{slot} * height + y) * width + x) * n;
  }
};

// nlm_finish into slot output_frame of `output`: the centre weighs wref x
// the larger of max_weight and `centre_floor`.
void finish_reference(const Frame& f, uint32_t channels, std::span<const float> input,
                      std::span<float> output, const Accumulators& acc, uint32_t center_frame,
                      uint32_t output_frame, float wref, float centre_floor);

// nlm_accumulate: one mirrored pair of offsets added into `acc`.
void accumulate_reference(const Frame& f, std::span<const float> input, Accumulators& acc,
                          std::span<const float> weights_fwd, std::span<const float> weights_bwd,
                          uint32_t frame_fwd, uint32_t frame_bwd, int q_x, int q_y);

// nlm_bilateral of slot `slot` into the same slot of `output`.
void bilateral_reference(const Frame& f, uint32_t channels, uint32_t radius,
                         std::span<const float> input, std::span<float> output, uint32_t slot,
                         float inv_two_sigma_s_sq, float inv_two_sigma_r_sq);

// nlm_fused_single_window(_ref): distances on `guide`, values from `input`,
// every offset of the window but the zero offset.
void fused_single_window_reference(const Frame& f, uint32_t channels, uint32_t patch_radius,
                                   uint32_t search_radius, std::span<const float> input,
                                   std::span<const float> guide, Accumulators& acc,
                                   uint32_t frame_t, float h2_inv_norm,
                                   std::span<const float> spatial_offset_lut);

}  // namespace lumivex::test::kernels::nlmeans
