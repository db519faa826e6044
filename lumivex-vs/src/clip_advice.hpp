// What a script writes to turn a clip the filters refuse into one they take:
// the core's own resizer, called on the clip before the filter.
//
// Owns: resize_call, resize_to_size. Depends on: params.hpp (ClipFormat).
// Thread safety: pure functions.
#pragma once

#include <string>

#include "params.hpp"

namespace lumivex::vs {

// "`clip = core.resize.Bicubic(clip, format=vs.YUV420P8)`": the nearest
// format the filters take. The colour family becomes YUV (from RGB with the
// HD matrix, matrix_s="709"), the subsampling stays where it is 4:2:0, 4:2:2
// or 4:4:4 and is 4:2:0 otherwise, and the depth stays where it is 8, 10 or
// 12 bits and is the next of those above it otherwise (12 past 12 bits, 10
// for float samples).
std::string resize_call(const ClipFormat& format);

// "`clip = core.resize.Bicubic(clip, width=1920, height=1080)`": every frame
// of a clip of variable size made one size.
std::string resize_to_size();

}  // namespace lumivex::vs
