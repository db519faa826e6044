/*
 * Builds the resize line a message offers for a refused clip. The bit depth and the subsampling
 * are chosen separately and joined into one format name, and only an RGB source adds a matrix
 * argument.
 */
#include "clip_advice.hpp"

#include <fmt/format.h>

namespace lumivex::vs {
namespace {

// The host's codes.
constexpr int kRgb = 2;
constexpr int kFloat = 1;

int target_bits(const ClipFormat& f) {
  // Tested before the depth, or 32-bit float would fall through to 12. Among integers, 9 bits give
  // 10 and 16 bits give 12.
  if (f.sample_type == kFloat) return 10;
  if (f.bits_per_sample <= 8) return 8;
  if (f.bits_per_sample <= 10) return 10;
  return 12;
}

// "420", "422" or "444" from the shifts a YUV clip has; 4:2:0 for any other.
const char* target_subsampling(const ClipFormat& f) {
  // A 4:1:1 clip, with shifts 2 and 0, matches neither test and becomes 420.
  if (f.color_family == 3) {
    if (f.sub_sampling_w == 1 && f.sub_sampling_h == 0) return "422";
    if (f.sub_sampling_w == 0 && f.sub_sampling_h == 0) return "444";
  }
  return "420";
}

}  // namespace

std::string resize_call(const ClipFormat& format) {
  const std::string target =
      fmt::format("vs.YUV{}P{}", target_subsampling(format), target_bits(format));
  if (format.color_family == kRgb) {
    return fmt::format("`clip = core.resize.Bicubic(clip, format={}, matrix_s=\"709\")`", target);
  }
  return fmt::format("`clip = core.resize.Bicubic(clip, format={})`", target);
}

std::string resize_to_size() {
  return "`clip = core.resize.Bicubic(clip, width=1920, height=1080)`";
}

}  // namespace lumivex::vs
