// What the host hands a filter, turned into the engine's start-up records:
// the clip's format into a FrameLayout, the raw arguments into PlaneOptions.
// Reads each argument a call gives in place of its preset's default
// (presets.hpp), and holds the messages of the refusals of reading.
//
// Owns: ClipFormat, layout_from_format, preset_of, read_plane_options,
// plane_options_from.
// Depends on: raw_params.hpp, arguments.hpp (the names) and the engine's
// option and frame types; never on the host's API (the caller copies the host's format into
// ClipFormat). Thread safety: pure functions, except that the search-radius check reads the
// process-wide thread-stack setting.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "filter_kind.hpp"
#include "lumivex/core/frame/layout.hpp"
#include "lumivex/core/planar/plane_options.hpp"
#include "lumivex/error.hpp"
#include "presets.hpp"
#include "raw_params.hpp"

namespace lumivex::vs {

// The host's video format codes as the host reports them.
struct ClipFormat {
  int color_family = 0;  // 1 gray, 2 RGB, 3 YUV (0: not constant)
  int sample_type = 0;   // 0 integer, 1 float
  int bits_per_sample = 0;
  int sub_sampling_w = 0;
  int sub_sampling_h = 0;
};

Result<core::FrameLayout> layout_from_format(const ClipFormat& format, uint32_t width,
                                             uint32_t height);

// The preset a call names, the base preset when it names none.
Result<const Preset*> preset_of(const std::optional<std::string>& preset);

// The options as read, every argument in place of its default, before the
// ranges are checked: what the engine would be handed. Refuses only what
// cannot be read (a text no option has, an integer past 32 bits, an argument
// the filter has no use for at all).
Result<core::PlaneOptions> read_plane_options(const RawParams& raw, FilterKind kind,
                                              const core::FrameLayout& layout);

// The options as read, with every argument checked against its range in the
// script's words, then against what the call does with it.
Result<core::PlaneOptions> plane_options_from(const RawParams& raw, FilterKind kind,
                                              const core::FrameLayout& layout);

}  // namespace lumivex::vs
