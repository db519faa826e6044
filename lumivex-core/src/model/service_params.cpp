/*
 * Checks the noise and motion settings that a stream's services run on. The noise rules and the
 * block threshold rule are separate functions because the second also needs the motion's block
 * size, and NL-means validation calls both among its own rules. Full validation runs them in turn
 * and stops at the first failure.
 */
#include "model/service_params.hpp"

#include <fmt/format.h>

#include <cmath>

#include "lumivex/core/parameter_rules.hpp"
#include "support/text_form.hpp"

namespace lumivex::core::model {
namespace {

// The block side of the confidence grid of streams without motion
// compensation.
constexpr uint32_t kConfidenceBlksize = 16;

bool positive_finite(float v) { return std::isfinite(v) && v > 0.0f; }

std::string msg(float v) { return format_f32_message(v); }

}  // namespace

Result<void> check_noise_settings(const ServiceNoise& noise) {
  // No fixed sigma is a valid state, so the rule applies only when one is set.
  if (noise.sigma_override) {
    if (auto ok = rules::sigma_override(*noise.sigma_override); !ok) return ok;
  }
  if (!positive_finite(noise.thsad_scale)) {
    return fail(
        fmt::format("hq thsad_scale must be finite and greater than 0, got {}. A thsad_scale of 0 "
                    "collapses every block's confidence to zero no matter how well it matches",
                    msg(noise.thsad_scale)));
  }
  return rules::sigma_scale(noise.sigma_scale);
}

Result<void> check_block_threshold(const ServiceNoise& noise,
                                   const settings::MotionCompensationMode& motion) {
  // The block confidence divides by thsad^2 + e^2: a square that underflows
  // or overflows turns every confidence into NaN or 0.
  const uint32_t blksize = motion.is_none() ? kConfidenceBlksize : motion.mvtools.blksize;
  // A scale of 1 with 16-pixel blocks gives 256 x 0.02 = 5.12.
  const float thsad = noise.thsad_scale * static_cast<float>(blksize * blksize) * 0.02f;
  // isnormal refuses zero, subnormals, infinity and NaN in one test. A scale of 1e-20 with
  // 16-pixel blocks squares to about 2.6e-39, below the smallest normal f32 of about 1.2e-38, and
  // is refused although the scale itself is positive and finite.
  if (!std::isnormal(thsad * thsad)) {
    return fail(fmt::format(
        "hq thsad_scale={} gives a block-matching threshold thsad={} (thsad_scale * blksize^2 * "
        "0.02 with blksize={}) whose square is not a finite, normal f32, which makes every "
        "block's confidence NaN or 0",
        msg(noise.thsad_scale), msg(thsad), blksize));
  }
  return {};
}

Result<void> ServiceParams::validate() const {
  if (auto ok = rules::temporal_radius(temporal_radius); !ok) return ok;
  if (noise) {
    if (auto ok = check_noise_settings(*noise); !ok) return ok;
  }
  // Must precede the threshold check, which multiplies the motion's blksize by itself.
  if (auto ok = motion_compensation.validate(); !ok) return ok;
  if (noise) return check_block_threshold(*noise, motion_compensation);
  return {};
}

}  // namespace lumivex::core::model
