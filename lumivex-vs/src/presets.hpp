// The presets of both filters and the default of every argument they read,
// each written once: the options a call gets for what it leaves out come
// from here (params.cpp), so do the values the argument checks suggest for a
// value that is no number, and the tests and the README's check read the
// defaults here rather than writing them again. What the engine gives a
// field the options leave absent (NL-means's patch radius and strength,
// NL4D's hard threshold) is the engine's (lumivex/core/denoiser_options.hpp).
//
// Owns: Preset, kPresets, kBasePreset and what each preset sets of the
// engine's option records. Depends on: the engine's option records only.
// Thread safety: constants and pure functions.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "lumivex/core/denoiser_options.hpp"

namespace lumivex::vs {

// One preset: the columns of the README's table of presets.
struct Preset {
  std::string_view name;
  bool nlmeans_hq;                 // NLMeans's variant when the call names none: hq, else fast
  uint32_t nlmeans_radius;         // NLMeans's temporal radius; 0 filters each frame alone
  uint32_t nlmeans_search_radius;  // NLMeans's search_radius
  uint32_t nl4d_radius;            // NL4D's temporal radius
  uint32_t nl4d_spatial_radius;    // NL4D's spatial_radius

  core::DenoisingMode nlmeans_mode() const;
  core::DenoisingMode nl4d_mode() const;
  // NL4D's options: every field, what the arguments a call leaves out take
  // among them.
  core::Nl4dOptions nl4d_options() const;
};

inline constexpr std::array<Preset, 5> kPresets = {{
    {.name = "veryfast",
     .nlmeans_hq = false,
     .nlmeans_radius = 0,
     .nlmeans_search_radius = 2,
     .nl4d_radius = 1,
     .nl4d_spatial_radius = 6},
    {.name = "fast",
     .nlmeans_hq = true,
     .nlmeans_radius = 1,
     .nlmeans_search_radius = 2,
     .nl4d_radius = 1,
     .nl4d_spatial_radius = 9},
    {.name = "base",
     .nlmeans_hq = true,
     .nlmeans_radius = 2,
     .nlmeans_search_radius = 2,
     .nl4d_radius = 2,
     .nl4d_spatial_radius = 9},
    {.name = "slow",
     .nlmeans_hq = true,
     .nlmeans_radius = 4,
     .nlmeans_search_radius = 4,
     .nl4d_radius = 4,
     .nl4d_spatial_radius = 9},
    {.name = "veryslow",
     .nlmeans_hq = true,
     .nlmeans_radius = 8,
     .nlmeans_search_radius = 4,
     .nl4d_radius = 8,
     .nl4d_spatial_radius = 9},
}};

// The preset of a call that names none.
inline constexpr size_t kBasePreset = 2;

// The motion search both filters run (NLMeans with motion_compensation=1);
// NLMeans's search_radius does not reach it.
core::settings::MotionSearch motion_search();

// The "hq" variant's block of NLMeans, with the defaults of its arguments
// (sigma measured, sigma_scale).
core::settings::HqParams nlmeans_hq_defaults();

}  // namespace lumivex::vs
