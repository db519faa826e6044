/*
 * Refuses the NL4D settings and frame sizes that the temporal grouping kernel and the
 * collaborative filter cannot work with. Validation runs its checks one after another and returns
 * at the first failure, so a call reports one broken rule even when several are broken. What the
 * services must provide is checked before the stream's own numbers, some of which go to the shared
 * rules and the rest of which are tested in place. The frame size check stands apart and reads no
 * parameters.
 */
#include "model/nl4d_params.hpp"

#include <fmt/format.h>

#include <cmath>

#include "lumivex/checked_size.hpp"
#include "lumivex/core/parameter_rules.hpp"
#include "support/text_form.hpp"

namespace lumivex::core::model {
namespace {

// The block search of the temporal grouping kernel is unrolled over at most
// this many blocks per patch axis.
constexpr uint32_t kMaxBlocksPerPatch = 4;
constexpr float kMaxKaiserBeta = 8.0f;

std::string msg(float v) { return format_f32_message(v); }

bool finite_in(float v, float lo, float hi) { return std::isfinite(v) && v >= lo && v <= hi; }

// ceil(blksize / step) blocks must cover a patch on each axis.
Result<void> check_blocks_per_patch(const settings::MotionSearch& search) {
  // Equal values would make the step 0 and divide by zero below, and a larger overlap would wrap
  // the unsigned subtraction to a huge step that passes as one block.
  if (search.blksize <= search.overlap) return {};  // the NL-means rules report it
  const uint32_t step = search.blksize - search.overlap;
  // With blksize 16, an overlap of 8 gives a step of 8 and 2 blocks, and an overlap of 12 a step
  // of 4 and 4 blocks, the most allowed. An overlap of 13 gives a step of 3 and ceil(16 / 3) = 6
  // blocks, which is refused.
  const uint32_t count = ceil_div(search.blksize, step);
  if (count <= kMaxBlocksPerPatch) return {};
  return fail(fmt::format(
      "nlm.motion_compensation blksize={} at overlap={} gives a step of {}, so {} blocks cover a "
      "patch on each axis, past the {} the temporal grouping kernel unrolls its search over. "
      "Raise the step by lowering the overlap.",
      search.blksize, search.overlap, step, count, kMaxBlocksPerPatch));
}

}  // namespace

Result<void> Nl4dParams::validate() const {
  // Must stay ahead of the temporal_confidence check, which dereferences this optional.
  if (!services.noise) {
    return fail(
        "nlm.hq must be Some, the front end's noise estimate and confidence weighting are what "
        "submit_machinery builds the ring view from");
  }
  if (services.motion_compensation.is_none()) {
    return fail(
        "nlm.motion_compensation must be active, the temporal grouping kernel reads the motion "
        "field submit_machinery builds from it");
  }
  if (!services.noise->temporal_confidence) {
    return fail(
        "nlm.hq.temporal_confidence must be true, submit_machinery returns an error unless both "
        "motion compensation and the confidence buffer are active");
  }
  if (auto ok = check_blocks_per_patch(services.motion_compensation.mvtools); !ok) return ok;
  if (auto ok = rules::nl4d_temporal_radius(temporal_radius); !ok) return ok;
  if (auto ok = rules::refine(refine); !ok) return ok;
  if (auto ok = rules::spatial_radius(spatial_radius); !ok) return ok;
  if (auto ok = rules::lambda_ht(lambda_ht); !ok) return ok;
  // The upper end is exclusive, so the inclusive finite_in does not fit here. The isfinite test is
  // needed because NaN compares false with both bounds and would pass them.
  if (!std::isfinite(c_min) || c_min < 0.0f || c_min >= 1.0f) {
    return fail(fmt::format("c_min must be finite and in [0, 1), got {}", msg(c_min)));
  }
  if (!finite_in(kaiser_beta, 0.0f, kMaxKaiserBeta)) {
    return fail(fmt::format("kaiser_beta must be finite and in 0..={}, got {}", msg(kMaxKaiserBeta),
                            msg(kaiser_beta)));
  }
  if (!std::isfinite(field_lambda) || field_lambda < 0.0f) {
    return fail(
        fmt::format("field_lambda must be finite and at least 0, got {}", msg(field_lambda)));
  }
  if (auto ok = rules::flat_boost(flat_boost); !ok) return ok;
  if (auto ok = rules::chroma_flat_boost(chroma_flat_boost); !ok) return ok;
  if (auto ok = rules::shadow_soften(shadow_soften); !ok) return ok;
  if (auto ok = rules::flat_texture_cut(flat_texture_cut); !ok) return ok;
  return {};
}

Result<void> check_frame_size(uint32_t width, uint32_t height) {
  if (width < kPatchSize || height < kPatchSize) {
    return fail(fmt::format(
        "frame dimensions {}x{} must be at least {}x{} for the collaborative filter's patch grid",
        width, height, kPatchSize, kPatchSize));
  }
  // A side of 8199 puts the last patch origin at 8191, the largest 13-bit value; a side of 8200
  // would need origin 8192.
  if (width > kMaxFrameSide || height > kMaxFrameSide) {
    return fail(fmt::format(
        "frame dimensions {}x{} exceed the largest frame of {}x{} the collaborative filter "
        "addresses, whose packed patch positions hold 13 bits per axis",
        width, height, kMaxFrameSide, kMaxFrameSide));
  }
  return {};
}

}  // namespace lumivex::core::model
