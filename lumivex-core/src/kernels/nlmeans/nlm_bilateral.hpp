// nlm_bilateral: the edge-preserving prefilter that fills a stream's guide
// ring. Each output pixel is the weighted mean of the (2 radius + 1)^2 window
// around it, a weight being exp(-(spatial distance^2 x inv_two_sigma_s_sq +
// colour distance^2 x inv_two_sigma_r_sq)); window positions outside the frame
// take the nearest edge pixel.
//
// The tile needs (block_x + 2 radius) x (block_y + 2 radius) pixel vectors of
// workgroup-shared memory: 63,232 bytes at four lanes and radius 22, more than
// many devices offer. shared_bytes() gives the need so that a stream can refuse
// a sigma_s the device cannot serve when it is built; the runtime refuses such
// a launch too.
//
// Owns: NlmBilateralInfo, its kernel description and its launch. Depends on:
// the GPU runtime's client and kernel descriptions, helpers.hpp. Thread
// safety: records and descriptions are values; a launch uses the caller's
// client, which one thread uses at a time.
#pragma once

#include <cstdint>
#include <string>

#include "kernels/common/record_table.hpp"
#include "lumivex/gpu/client.hpp"
#include "lumivex/gpu/kernel.hpp"

namespace lumivex::core::kernels::nlmeans {

inline constexpr uint32_t kBilateralMaxRadius = 22;

// Argument record of nlm_bilateral. Buffers and scalars, in launch order:
//   input               PIX, read     [slots x height x width]  the frame ring; pixel (x, y)
//                                     of slot f at (f x height + y) x width + x
//   output              PIX, written  [same]  the guide ring; only slot `frame` changes
//   frame               uint          the slot, the same in both rings
//   inv_two_sigma_s_sq  float         1 / (2 sigma_s^2), finite, >= 0
//   inv_two_sigma_r_sq  float         1 / (2 sigma_r^2), finite, >= 0
// PIX is a vector of n float lanes.
struct NlmBilateralInfo {
  uint64_t n = 1;         // lanes per pixel vector: 1, 2 or 4
  uint32_t width = 0;     // compile-time: frame width
  uint32_t height = 0;    // compile-time: frame height
  uint32_t channels = 1;  // compile-time: lanes that enter the colour distance, 1 to 3
  uint32_t radius = 1;    // compile-time: window radius, 1 to 22
  uint32_t block_x = 32;  // compile-time: workgroup width and tile core width
  uint32_t block_y = 8;   // compile-time: workgroup height and tile core height

  // Window radius of a spatial sigma: max(1, ceil(2 sigma_s)) in float.
  static uint32_t radius_for_sigma(float sigma_s);
  friend bool operator==(const NlmBilateralInfo&, const NlmBilateralInfo&) = default;
};

// What a launch binds and passes.
struct NlmBilateralArgs {
  gpu::BufferView input, output;
  uint32_t frame = 0;
  float inv_two_sigma_s_sq = 0.0f, inv_two_sigma_r_sq = 0.0f;
};

RecordTable<NlmBilateralArgs> record_table(const NlmBilateralInfo& info);

// Workgroup-shared bytes the record's tile needs.
uint64_t shared_bytes(const NlmBilateralInfo& info);

// The record's compile-time fields as text, for diagnostics.
std::string debug_text(const NlmBilateralInfo& info);

gpu::GpuResult<gpu::KernelSpec> kernel_spec(const NlmBilateralInfo& info);

// Queues one prefilter pass over slot `frame`: blocks of block_x x block_y
// threads covering the frame.
gpu::GpuResult<void> launch(gpu::GpuClient& client, const NlmBilateralInfo& info,
                            const NlmBilateralArgs& args);

}  // namespace lumivex::core::kernels::nlmeans
