/*
 * Derives the patch and cell counts of a frame from its size and stream kind, then tests whether
 * the accumulator they belong to can be indexed and bound on a device. make only fills fields and
 * reports no errors; check_fits works on a finished geometry and turns a size that is too large
 * into a message.
 */
#include "nl4d/geometry.hpp"

#include <fmt/format.h>

#include <limits>

namespace lumivex::core::nl4d {
namespace {

constexpr uint32_t kPatch = 8;
constexpr uint32_t kPatchStep = 4;
constexpr uint32_t kCell = 8;
constexpr uint64_t kMaxIndex = std::numeric_limits<uint32_t>::max();

// Adding the remainder test instead of y - 1 keeps a large x from wrapping.
uint32_t ceil_div(uint32_t x, uint32_t y) { return x / y + (x % y != 0 ? 1 : 0); }

}  // namespace

Nl4dGeometry Nl4dGeometry::make(uint32_t width, uint32_t height, nlmeans::StreamKind kind,
                                uint32_t radius) {
  Nl4dGeometry g;
  g.width = width;
  g.height = height;
  g.channels = nlmeans::stream_channels(kind);
  g.stored_ch = nlmeans::stream_stored_lanes(kind);
  g.radius = radius;
  // Both sides must be at least kPatch, as the subtraction is unsigned. A width of 10 gives ceil(2
  // / 4) + 1 = 2 positions.
  g.refs_x = ceil_div(width - kPatch, kPatchStep) + 1;
  g.refs_y = ceil_div(height - kPatch, kPatchStep) + 1;
  // Rounding by pairs of cells keeps both counts even: width 20 gives 2 * ceil(20 / 16) = 4,
  // although 3 cells would cover it.
  g.map_cols = 2 * ceil_div(width, 2 * kCell);
  g.map_rows = 2 * ceil_div(height, 2 * kCell);
  return g;
}

uint64_t Nl4dGeometry::wire_words(nlmeans::Depth depth) const {
  const uint64_t k = nlmeans::depth_samples_per_word(depth);
  // Rounds up so a partly filled last word is counted: 10 samples at 4 per word take 3 words.
  return (pixels() * channels + k - 1) / k;
}

Result<void> check_fits(const Nl4dGeometry& g, const gpu::DeviceProps& props) {
  const uint64_t accum = g.accum_elements();
  if (accum > kMaxIndex) {
    return fail(fmt::format(
        "frame dimensions {}x{} need {} accumulator values for {} frames of {} lanes, more than "
        "32-bit element indices address ({})",
        g.width, g.height, accum, g.ring_len(), g.stored_ch, kMaxIndex));
  }
  // The index test above bounds accum to 32 bits, so this product cannot overflow. A
  // max_storage_range of 0 turns the range test off.
  const uint64_t bytes = accum * 4;
  if (props.max_storage_range != 0 && bytes > props.max_storage_range) {
    return fail(fmt::format(
        "frame dimensions {}x{} need a {}-byte accumulator binding for {} frames of {} lanes, "
        "more than the device's largest storage-buffer range of {} bytes",
        g.width, g.height, bytes, g.ring_len(), g.stored_ch, props.max_storage_range));
  }
  return {};
}

}  // namespace lumivex::core::nl4d
