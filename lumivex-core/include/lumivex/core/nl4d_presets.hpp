// NL4D's presets and every default of its options, each written once: what a
// call that names a preset (or none) runs with. The plug-in reads them for the
// arguments a script leaves out, and suggests them where a value is no number;
// the engine's tests and benchmarks start from them. The motion search both
// filters run is here too, since NL4D's options hold it.
//
// Owns: Nl4dPreset, kNl4dPresets, kBaseNl4dPreset, nl4d_preset and
// preset_motion_search. Depends on: the options (denoiser_options.hpp) only.
// Thread safety: constants and pure functions.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "lumivex/core/denoiser_options.hpp"

namespace lumivex::core {

// One preset of NL4D: its window and the reach of its spatial search; every
// other option is the same in each.
struct Nl4dPreset {
  std::string_view name;
  uint32_t temporal_radius;
  uint32_t spatial_radius;

  DenoisingMode mode() const;
  // Every field of the options, as a call that gives no other argument runs.
  Nl4dOptions options() const;
};

inline constexpr std::array<Nl4dPreset, 5> kNl4dPresets = {{
    {.name = "veryfast", .temporal_radius = 1, .spatial_radius = 6},
    {.name = "fast", .temporal_radius = 1, .spatial_radius = 9},
    {.name = "base", .temporal_radius = 2, .spatial_radius = 9},
    {.name = "slow", .temporal_radius = 4, .spatial_radius = 9},
    {.name = "veryslow", .temporal_radius = 8, .spatial_radius = 9},
}};

// The preset of a call that names none.
inline constexpr size_t kBaseNl4dPreset = 2;

// The preset of that name; nullptr for none.
const Nl4dPreset* nl4d_preset(std::string_view name);

// The motion search both filters run (NL4D always, NLMeans with motion
// compensation on).
settings::MotionSearch preset_motion_search();

}  // namespace lumivex::core
