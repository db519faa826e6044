// What the host hands a filter, turned into the engine's start-up records:
// the clip's format into a FrameLayout, the raw arguments into PlaneOptions.
// Holds the presets and every default of both filters and the messages of
// their refusals.
//
// Owns: ClipFormat, layout_from_format, plane_options_from.
// Depends on: raw_params.hpp, arguments.hpp (the names) and the engine's
// option and frame types; never on the host's API (the caller copies the host's format into
// ClipFormat). Thread safety: pure functions, except that the search-radius check reads the
// process-wide thread-stack setting.
#pragma once

#include <cstdint>

#include "filter_kind.hpp"
#include "lumivex/core/frame/layout.hpp"
#include "lumivex/core/planar/plane_options.hpp"
#include "lumivex/error.hpp"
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

Result<core::PlaneOptions> plane_options_from(const RawParams& raw, FilterKind kind,
                                              const core::FrameLayout& layout);

}  // namespace lumivex::vs
