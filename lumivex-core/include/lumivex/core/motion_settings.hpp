// Motion settings of an NL-means stream: whether neighbours are aligned by
// block matching, with which block geometry and search, and how the vector
// from the centre frame to each neighbour is found.
//
// Owns: MotionEstimation, MotionSearch, MotionCompensationMode, their
// validation and their text forms. Depends on: lumivex/error.hpp only; never
// on the GPU runtime. Thread safety: plain values and pure functions.
#pragma once

#include <cstdint>
#include <string>

#include "lumivex/error.hpp"

namespace lumivex::core::settings {

// How the motion of a neighbour frame is estimated.
struct MotionEstimation {
  enum class Kind : uint8_t { Auto, Direct, Chained };
  Kind kind = Kind::Auto;
  uint32_t refine_radius = 0;  // Chained only

  static MotionEstimation automatic() { return {.kind = Kind::Auto, .refine_radius = 0}; }
  static MotionEstimation direct() { return {.kind = Kind::Direct, .refine_radius = 0}; }
  static MotionEstimation chained(uint32_t refine_radius) {
    return {.kind = Kind::Chained, .refine_radius = refine_radius};
  }

  // Whether a stream chains adjacent-frame vectors (Chained, or Auto when
  // its farthest neighbour lies 3 or more frames away) instead of searching
  // each neighbour. `reach` is that distance: an NL-means stream's temporal
  // radius r; the NL4D stream's services estimate from every position of its
  // window, so 2r there.
  bool chains(uint32_t reach) const;
  // The refinement radius of a chaining stream: refine_radius, or 2 for Auto.
  uint32_t chain_refine_radius() const;

  friend bool operator==(const MotionEstimation&, const MotionEstimation&) = default;
};

// Block-matching settings as a plain record.
struct MotionSearch {
  uint32_t blksize = 0;
  uint32_t overlap = 0;
  uint32_t search_radius = 0;
  uint32_t pyramid_levels = 0;
  MotionEstimation estimation{};

  // Distance between block origins.
  uint32_t step() const { return blksize - overlap; }

  friend bool operator==(const MotionSearch&, const MotionSearch&) = default;
};

// Motion compensation off, or on with its settings (the Mvtools variant).
struct MotionCompensationMode {
  enum class Kind : uint8_t { None, Mvtools };
  Kind kind = Kind::None;
  MotionSearch mvtools{};  // meaningful for Mvtools only

  static MotionCompensationMode none() { return {}; }
  static MotionCompensationMode with(const MotionSearch& search) {
    return {.kind = Kind::Mvtools, .mvtools = search};
  }

  bool is_none() const { return kind == Kind::None; }
  // Active for a stream when the setting is Mvtools and r is not 0.
  bool active(uint32_t temporal_radius) const {
    return kind == Kind::Mvtools && temporal_radius != 0;
  }

  // Nothing for None; otherwise the message of the first rule broken.
  Result<void> validate() const;

  friend bool operator==(const MotionCompensationMode& a, const MotionCompensationMode& b) {
    if (a.kind != b.kind) return false;
    return a.kind == Kind::None || a.mvtools == b.mvtools;
  }
};

// Text forms, part of the plane options' text that the kernel-set key hashes:
// "Auto", "Direct", "Chained { refine_radius: r }";
// "MotionSearch { blksize: b, overlap: o, search_radius: s, pyramid_levels: l, estimation: e }";
// "None" or "Mvtools { blksize: b, ... }".
std::string to_text(const MotionEstimation& value);
std::string to_text(const MotionSearch& value);
std::string to_text(const MotionCompensationMode& value);

}  // namespace lumivex::core::settings
