/*
 * Narrows the options of a whole clip to those of one stream, and prints them as text. The shared
 * mode and algorithm are copied first, then the luma or chroma overrides are laid over the copy.
 * The text form is what kernel_key reads, so a field missing from it would give differing options
 * the same text.
 */
#include "lumivex/core/planar/plane_options.hpp"

#include "lumivex/core/support/overloaded.hpp"
#include "support/text_form.hpp"

namespace lumivex::core {

DenoiserOptions PlaneOptions::denoiser_options(StreamKind kind, Depth depth) const {
  DenoiserOptions out;
  out.mode = mode;
  out.algorithm = algorithm;
  out.stream_kind = kind;
  out.output_depth = depth;
  // A fused stream carries luma and chroma together, so neither side's overrides apply and the
  // algorithm keeps its own values.
  if (kind == StreamKind::Fused) return out;
  const bool luma = kind == StreamKind::Luma;
  const std::optional<float>& strength = luma ? luma_strength : chroma_strength;
  const std::optional<float>& lambda = luma ? luma_lambda_ht : chroma_lambda_ht;
  // The visit edits the copy in out, never this object, so the next stream starts from the same
  // options. An empty override leaves the algorithm's value standing, and a strength set for an
  // Nl4d stream has no effect.
  std::visit(Overloaded{
                 [&](NlmeansOptions& o) {
                   if (strength) o.tuning.strength = strength;
                 },
                 [&](NlmeansHqOptions& o) {
                   if (strength) o.nlm.tuning.strength = strength;
                 },
                 [&](Nl4dOptions& o) {
                   if (lambda) o.lambda_ht = lambda;
                 },
             },
             out.algorithm);
  return out;
}

std::string to_text(const PlaneOptions& o) {
  const auto opt = [](const std::optional<float>& v) {
    return format_optional(v, format_f32_text);
  };
  return "PlaneOptions { accelerators: " + to_text(o.accelerators) +
         ", device: " + to_text(o.device) + ", intent: " + to_text(o.intent) +
         ", mode: " + to_text(o.mode) + ", algorithm: " + to_text(o.algorithm) +
         ", luma_strength: " + opt(o.luma_strength) +
         ", chroma_strength: " + opt(o.chroma_strength) +
         ", luma_lambda_ht: " + opt(o.luma_lambda_ht) +
         ", chroma_lambda_ht: " + opt(o.chroma_lambda_ht) + " }";
}

}  // namespace lumivex::core
