// The per-offset noise offsets of the spatial search window.
//
// Owns: build_spatial_offset_lut. Depends on: the standard library only.
// Thread safety: a pure function.
#pragma once

#include <cstdint>
#include <vector>

namespace lumivex::core::streams::nlmeans {

// (2S + 1)^2 floats, entry (dy, dx) at (2S + 1) x (S + dy) + (S + dx): 0 at the
// centre; `offset` elsewhere when rho <= 0, else offset x (1 - rho^|q|) with
// |q| the Euclidean length of the offset in f32. Correlated noise makes near
// offsets look alike, so their noise floor shrinks.
std::vector<float> build_spatial_offset_lut(uint32_t search_radius, float rho, float offset);

}  // namespace lumivex::core::streams::nlmeans
