/*
 * Maps the NL4D parameters to switches through early returns, so whatever a branch leaves
 * untouched keeps its off default.
 */
#include "streams/nl4d/flags.hpp"

namespace lumivex::core::streams::nl4d {

NoiseMapFlags noise_map_flags(const model::Nl4dParams& p) {
  NoiseMapFlags f;
  if (!p.noise_map) return f;
  const bool chroma = p.services.stream_kind == core::settings::StreamKind::Chroma;
  if (chroma) {
    if (p.chroma_flat_boost != 1.0f) {
      f.luma_fields = true;
      f.chroma_boost = p.chroma_flat_boost;
    }
    return f;
  }
  f.luma_fields = true;
  // A cut of 0.5 is passed on, while 1.0 or more leaves the optional empty.
  if (p.flat_texture_cut < 1.0f) f.texture_cut = p.flat_texture_cut;
  f.luma_boost = p.flat_boost != 1.0f || p.shadow_soften != 1.0f;
  f.use_noise_curve = true;
  return f;
}

}  // namespace lumivex::core::streams::nl4d
