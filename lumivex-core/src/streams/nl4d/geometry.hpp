// The sizes an NL4D stream is built with: its reference-patch grid, its
// strength-map grid, its accumulators and output buffers, whether their
// indices fit 32 bits, and its largest binding, which decides how its client
// reaches buffers (streams/stream_sizes.hpp).
//
// Sizes are 64-bit on the host; the kernels index the accumulators with 32-bit
// unsigned integers, which check_fits guarantees are enough.
//
// Owns: Nl4dGeometry and check_fits. Depends on: the public stream settings,
// the collaborative kernel's grids and streams/stream_sizes.hpp. Thread
// safety: values and pure functions.
#pragma once

#include <cstdint>

#include "kernels/collab/aggregate.hpp"
#include "lumivex/core/stream_settings.hpp"
#include "lumivex/error.hpp"
#include "streams/stream_sizes.hpp"

namespace lumivex::core::streams::nl4d {

struct Nl4dGeometry {
  uint32_t width = 0;   // at least 8
  uint32_t height = 0;  // at least 8
  core::settings::StreamKind kind = core::settings::StreamKind::Luma;
  uint32_t channels = 1;   // 1 luma, 2 chroma, 3 fused
  uint32_t stored_ch = 1;  // 1, 2, 4 lanes per pixel
  uint32_t radius = 1;     // r
  // Reference patches sit every 4 pixels, the last one moved onto the frame
  // edge: ceil((side - 8) / 4) + 1 per axis.
  uint32_t refs_x = 1;
  uint32_t refs_y = 1;
  // Strength-map cells of 8 x 8 pixels, two per 16-pixel block of the noise
  // analysis: 2 x ceil(side / 16) per axis, reaching past the frame edge.
  uint32_t map_cols = 2;
  uint32_t map_rows = 2;
  // The accumulators' layout (kernels/collab/aggregate.hpp; streams/nl4d/
  // accumulators.hpp chooses it).
  kernels::collab::AccumLayout layout = kernels::collab::AccumLayout::Pair;

  static Nl4dGeometry make(
      uint32_t width, uint32_t height, core::settings::StreamKind kind, uint32_t radius,
      kernels::collab::AccumLayout layout = kernels::collab::AccumLayout::Pair);

  uint32_t ring_len() const { return 2 * radius + 1; }
  // Frames per patch group in the trajectory grid: 2 for r = 1, else 4.
  uint32_t grid_frames() const;
  uint64_t pixels() const { return uint64_t{width} * height; }
  uint64_t references() const { return uint64_t{refs_x} * refs_y; }
  uint64_t map_cells() const { return uint64_t{map_cols} * map_rows; }
  // Elements of accum ((2r + 1) x pixels x V, V = stored_ch, packed
  // stored_ch - 1) and wsum ((2r + 1) x pixels), their bytes (4 an entry,
  // 8 for the packed words and the wide layout), the bytes of one slot of
  // each, and floats of one output frame.
  uint64_t accum_elements() const;
  uint64_t wsum_elements() const { return ring_len() * pixels(); }
  uint64_t accum_bytes() const { return accum_elements() * accum_entry_bytes(); }
  uint64_t wsum_bytes() const { return wsum_elements() * wsum_entry_bytes(); }
  uint64_t accum_slot_bytes() const { return accum_bytes() / ring_len(); }
  uint64_t wsum_slot_bytes() const { return wsum_bytes() / ring_len(); }
  uint32_t accum_entry_bytes() const { return kernels::collab::accum_entry_bytes(layout); }
  uint32_t wsum_entry_bytes() const { return kernels::collab::wsum_entry_bytes(layout); }
  uint64_t output_floats() const { return pixels() * stored_ch; }
  // 32-bit words of one packed output frame at a depth.
  uint64_t wire_words(core::settings::Depth depth) const;

  // The stream's frames as its messages name them.
  StreamFrames frames() const;
  // The larger accumulator: the largest buffer the stream binds whole (the
  // services' frame ring, as many frames of as many values, is checked by
  // the services).
  StreamBuffer largest_binding() const;

  friend bool operator==(const Nl4dGeometry&, const Nl4dGeometry&) = default;
};

// Success, or a refusal naming the sizes: accumulators whose elements a 32-bit
// index cannot reach (in the pair layout, which has the most, whatever the
// geometry's).
Result<void> check_fits(const Nl4dGeometry& g);

}  // namespace lumivex::core::streams::nl4d
