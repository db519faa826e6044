/*
 * Derives a stream's grid and buffer sizes from its frame size, kind, radius and accumulator
 * layout. make stores the basic counts and the other methods compute from them on demand. make
 * itself refuses nothing, so check_fits must succeed before kernels index the accumulators.
 */
#include "streams/nl4d/geometry.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include "kernels/collab/aggregate.hpp"
#include "kernels/collab/fused/collab_fused.hpp"
#include "lumivex/checked_size.hpp"

namespace lumivex::core::streams::nl4d {
namespace {

constexpr uint64_t kMaxIndex = std::numeric_limits<uint32_t>::max();

}  // namespace

Nl4dGeometry Nl4dGeometry::make(uint32_t width, uint32_t height, core::settings::StreamKind kind,
                                uint32_t radius, kernels::collab::AccumLayout layout) {
  Nl4dGeometry g;
  g.width = width;
  g.height = height;
  g.kind = kind;
  g.channels = core::settings::stream_channels(kind);
  g.stored_ch = core::settings::stream_stored_lanes(kind);
  g.radius = radius;
  g.refs_x = kernels::collab::fused::refs_x_for(width);
  g.refs_y = kernels::collab::fused::refs_y_for(height);
  g.map_cols = kernels::collab::fused::map_cells_for(width);
  g.map_rows = kernels::collab::fused::map_cells_for(height);
  g.layout = layout;
  return g;
}

uint64_t Nl4dGeometry::accum_elements() const {
  return ring_len() * pixels() * kernels::collab::accum_values(stored_ch, layout);
}

uint32_t Nl4dGeometry::grid_frames() const {
  return kernels::collab::fused::grid_frames_for(radius);
}

uint64_t Nl4dGeometry::wire_words(core::settings::Depth depth) const {
  const uint64_t k = core::settings::depth_samples_per_word(depth);
  // Counts channels, not stored lanes, and rounds up: 81 samples at 4 per word take 21 words.
  return ceil_div<uint64_t>(pixels() * channels, k);
}

StreamFrames Nl4dGeometry::frames() const {
  return StreamFrames{.width = width, .height = height, .kind = kind, .temporal_radius = radius};
}

StreamBuffer Nl4dGeometry::largest_binding() const {
  // Either buffer can be the larger: packed, two lanes give accum 4 bytes a pixel against 8 for
  // wsum, four lanes give 12 against 8.
  return StreamBuffer{.what = "accumulators",
                      .frames = ring_len(),
                      .lanes = stored_ch,
                      .bytes = std::max(accum_bytes(), wsum_bytes())};
}

Result<void> check_fits(const Nl4dGeometry& g) {
  // The pair layout's values, the most any layout indexes, so a clip is
  // refused alike on every device.
  const uint64_t accum = g.ring_len() * g.pixels() * g.stored_ch;
  // At 8192 x 8192 with four lanes, r = 7 gives 4026531840 values and passes, while r = 8 gives
  // 4563402752 and is refused.
  if (accum > kMaxIndex) {
    return std::unexpected(
        size_refusal(g.frames(), g.largest_binding(), fmt::format("{} values", accum),
                     fmt::format("the {} that 32-bit element indices address", kMaxIndex)));
  }
  return {};
}

}  // namespace lumivex::core::streams::nl4d
