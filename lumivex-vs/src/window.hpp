// The source frames one output frame needs.
//
// Owns: window_indices and unique_window. Depends on: the engine's WindowSpan.
// Thread safety: pure functions.
#pragma once

#include <vector>

#include "lumivex/core/denoiser_options.hpp"

namespace lumivex::vs {

// behind + ahead + 1 frame numbers around n, clamped to 0 .. last (so the
// clip's first or last frame repeats near its ends); n sits at position
// behind.
std::vector<int> window_indices(int n, size_t behind, size_t ahead, int last);

// The frames to request for n, ascending and without duplicates: the
// contiguous window cut at the clip's ends for shifted edges, the distinct
// frames of window_indices for repeat edges.
std::vector<int> unique_window(int n, const core::WindowSpan& span, int last);

}  // namespace lumivex::vs
