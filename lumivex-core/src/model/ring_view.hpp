// What an NL-means stream lends the NL4D stream for one position of its full
// window: the frame ring, the motion and confidence fields, the luma pyramid
// and where each frame of the window sits.
//
// Owns: RingView, a plain record holding shares of device buffers. Depends on:
// the GPU runtime's buffer handle only. Thread safety: a value; the buffers it
// shares are only touched through the stream's client, one thread at a time.
#pragma once

#include <cstdint>
#include <vector>

#include "lumivex/gpu/client.hpp"

namespace lumivex::core::model {

struct RingView {
  // 2r + 1 device frames of px x N floats, slot s at float s x px x N.
  gpu::GpuBuffer ring;
  // One field of (i32 x, i32 y) per motion block for each neighbour k,
  // field k at word k x mv_stride.
  gpu::GpuBuffer mv_field;
  // One f32 per motion block for each neighbour k, field k at float
  // k x conf_stride.
  gpu::GpuBuffer confidence;
  // The luma pyramid the motion was estimated on (guide pyramid when the
  // stream has one).
  gpu::GpuBuffer pyramid;
  // Ring slot of neighbour k, k = 0 .. 2r - 1 in the order of estimation.
  std::vector<uint32_t> neighbour_slots;
  uint32_t centre_slot = 0;
  uint32_t mv_stride = 0;    // words between two motion fields
  uint32_t conf_stride = 0;  // floats between two confidence fields
  uint32_t ring_len = 0;     // 2r + 1
};

}  // namespace lumivex::core::model
