/*
 * Checks motion search settings against their limits, decides when motion vectors are chained, and
 * prints the settings as text. validate stops at the first broken rule and names the offending
 * value. chains and chain_refine_radius belong together: the first says whether to chain, the
 * second by what radius to refine.
 */
#include "lumivex/core/motion_settings.hpp"

#include <fmt/format.h>

namespace lumivex::core::settings {
namespace {

// Both block size limits are inclusive: 4 and 32 pass, and so does any even size between them.
constexpr uint32_t kMinBlksize = 4;
constexpr uint32_t kMaxBlksize = 32;
constexpr uint32_t kMaxSearchRadius = 8;
constexpr uint32_t kMaxPyramidLevels = 3;
constexpr uint32_t kMaxRefineRadius = 8;
// Auto chains when a stream's farthest neighbour lies this many frames away
// or more, refining by this radius. A direct search reaches about 12 pixels,
// wherever the neighbour lies; chained vectors add up hop by hop.
constexpr uint32_t kAutoChainFrom = 3;
constexpr uint32_t kAutoRefineRadius = 2;

// Both printed forms below share these fields, so a field added here appears in each.
std::string search_fields(const MotionSearch& s) {
  return fmt::format(
      "blksize: {}, overlap: {}, search_radius: {}, pyramid_levels: {}, estimation: {}", s.blksize,
      s.overlap, s.search_radius, s.pyramid_levels, to_text(s.estimation));
}

}  // namespace

// reach is the distance in frames to the farthest neighbour. Under Auto, a reach of 2 searches
// directly and a reach of 3 chains; the other two kinds ignore it.
bool MotionEstimation::chains(uint32_t reach) const {
  switch (kind) {
    case Kind::Chained:
      return true;
    case Kind::Auto:
      return reach >= kAutoChainFrom;
    case Kind::Direct:
      return false;
  }
  return false;
}

// The stored refine_radius counts only for Chained. Direct gets the Auto radius of 2 as well, so
// this value alone doesn't tell whether a stream chains.
uint32_t MotionEstimation::chain_refine_radius() const {
  return kind == Kind::Chained ? refine_radius : kAutoRefineRadius;
}

Result<void> MotionCompensationMode::validate() const {
  // With compensation off, the search settings are not looked at, so out-of-range values in
  // mvtools pass.
  if (kind == Kind::None) return {};
  const MotionSearch& s = mvtools;
  if (s.blksize < kMinBlksize) {
    return fail(
        fmt::format("motion-compensation blksize={} is too small, the minimum is 4 pixels per side",
                    s.blksize));
  }
  if (s.blksize > kMaxBlksize) {
    return fail(fmt::format("motion-compensation blksize={} exceeds the supported maximum of {}",
                            s.blksize, kMaxBlksize));
  }
  if (s.blksize % 2 != 0) {
    return fail(fmt::format(
        "motion-compensation blksize={} must be even so the /2 coarse level is well-defined",
        s.blksize));
  }
  // The step is blksize minus overlap: 16 and 8 give 8, while 16 and 16 give 0, which would never
  // move to the next block. The values are unsigned, so a larger overlap would wrap round to a
  // huge step rather than go negative.
  if (s.overlap >= s.blksize) {
    return fail(fmt::format(
        "motion-compensation overlap={} must be strictly less than blksize, which is {}, so the "
        "step between blocks stays positive",
        s.overlap, s.blksize));
  }
  // Zero has to be refused by name here, since an unsigned value passes the upper limit alone.
  if (s.search_radius < 1 || s.search_radius > kMaxSearchRadius) {
    return fail(fmt::format("motion-compensation search_radius={} must be in 1..={}",
                            s.search_radius, kMaxSearchRadius));
  }
  if (s.pyramid_levels < 1 || s.pyramid_levels > kMaxPyramidLevels) {
    return fail(fmt::format("motion-compensation pyramid_levels={} must be in 1..={}",
                            s.pyramid_levels, kMaxPyramidLevels));
  }
  // Auto refines by a constant and Direct does not chain, so refine_radius is held to 1 through 8
  // only for Chained.
  if (s.estimation.kind == MotionEstimation::Kind::Chained &&
      (s.estimation.refine_radius < 1 || s.estimation.refine_radius > kMaxRefineRadius)) {
    return fail(fmt::format("motion-estimation refine_radius={} must be in 1..={}",
                            s.estimation.refine_radius, kMaxRefineRadius));
  }
  return {};
}

std::string to_text(const MotionEstimation& value) {
  switch (value.kind) {
    case MotionEstimation::Kind::Auto:
      return "Auto";
    case MotionEstimation::Kind::Direct:
      return "Direct";
    case MotionEstimation::Kind::Chained:
      return fmt::format("Chained {{ refine_radius: {} }}", value.refine_radius);
  }
  return "Auto";
}

std::string to_text(const MotionSearch& value) {
  return "MotionSearch { " + search_fields(value) + " }";
}

// None leaves out the search fields, so two modes that are off print alike even if their unused
// settings differ.
std::string to_text(const MotionCompensationMode& value) {
  if (value.kind == MotionCompensationMode::Kind::None) return "None";
  return "Mvtools { " + search_fields(value.mvtools) + " }";
}

}  // namespace lumivex::core::settings
