// The presets of both filters as a script names them, and NLMeans's defaults
// of the arguments it reads, each written once: the options a call gets for
// what it leaves out come from here (params.cpp), so do the values the
// argument checks suggest for a value that is no number, and the tests and
// the README's check read the defaults here rather than writing them again.
// NL4D's columns and every default of its options are the engine's presets
// (lumivex/core/nl4d_presets.hpp), as is the motion search both filters run;
// what the engine gives a field the options leave absent (NL-means's patch
// radius and strength, NL4D's hard threshold) is the engine's too
// (lumivex/core/denoiser_options.hpp).
//
// Owns: Preset, kPresets, kBasePreset and what each preset sets of NLMeans's
// option records. Depends on: the engine's option records and NL4D presets
// only. Thread safety: constants and pure functions.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "lumivex/core/denoiser_options.hpp"
#include "lumivex/core/nl4d_presets.hpp"

namespace lumivex::vs {

// One preset: the columns of the README's table of presets.
struct Preset {
  std::string_view name;
  bool nlmeans_hq;                 // NLMeans's variant when the call names none: hq, else fast
  uint32_t nlmeans_radius;         // NLMeans's temporal radius; 0 filters each frame alone
  uint32_t nlmeans_search_radius;  // NLMeans's search_radius
  core::Nl4dPreset nl4d;           // NL4D's columns: the engine's preset of this name

  core::DenoisingMode nlmeans_mode() const;
};

inline constexpr std::array<Preset, 5> kPresets = {{
    {.name = "veryfast",
     .nlmeans_hq = false,
     .nlmeans_radius = 0,
     .nlmeans_search_radius = 2,
     .nl4d = core::kNl4dPresets[0]},
    {.name = "fast",
     .nlmeans_hq = true,
     .nlmeans_radius = 1,
     .nlmeans_search_radius = 2,
     .nl4d = core::kNl4dPresets[1]},
    {.name = "base",
     .nlmeans_hq = true,
     .nlmeans_radius = 2,
     .nlmeans_search_radius = 2,
     .nl4d = core::kNl4dPresets[2]},
    {.name = "slow",
     .nlmeans_hq = true,
     .nlmeans_radius = 4,
     .nlmeans_search_radius = 4,
     .nl4d = core::kNl4dPresets[3]},
    {.name = "veryslow",
     .nlmeans_hq = true,
     .nlmeans_radius = 8,
     .nlmeans_search_radius = 4,
     .nl4d = core::kNl4dPresets[4]},
}};

// The preset of a call that names none.
inline constexpr size_t kBasePreset = core::kBaseNl4dPreset;

// Each row's NL4D columns are the engine's preset of the row's name.
consteval bool nl4d_columns_named_alike() {
  if (kPresets.size() != core::kNl4dPresets.size()) return false;
  for (const Preset& p : kPresets) {
    if (p.nl4d.name != p.name) return false;
  }
  return true;
}
static_assert(nl4d_columns_named_alike(),
              "every preset takes NL4D's columns from the engine's preset of its name");

// The "hq" variant's block of NLMeans, with the defaults of its arguments
// (sigma measured, sigma_scale).
core::settings::HqParams nlmeans_hq_defaults();

}  // namespace lumivex::vs
