// The device functions of the motion-field regulariser, as a dialect include:
// the lower median of a few block vectors, the coordinate clamp of its pixel
// reads and the integer absolute value of its vector distances. They are the
// regulariser's own; the NL-means frame readers have a clamp of the same name
// (on unsigned results), which no kernel includes together with this one.
//
// Owns: kRegulariseFunctionsSource. Depends on: nothing (the text follows
// lumivex-gpu's dialect contract). Thread safety: constants.
#pragma once

#include <string_view>

namespace lumivex::core::kernels::motion {

inline constexpr std::string_view kRegulariseFunctionsSource = R"(
// The lower median of values[0 .. n - 1] (1 <= n <= 8), which it leaves in
// ascending order: an insertion sort moves an element only past strictly
// greater ones, and values[j - 1] is read only while j > 0. Entries from n on
// are neither read nor written.
int median_of(ARRAY_PARAM(int, values, 8), uint n) {
  uint i = 1u;
  while (i < n) {
    int key = values[i];
    uint j = i;
    while (j > 0u && values[j - 1u] > key) {
      values[j] = values[j - 1u];
      j = j - 1u;
    }
    values[j] = key;
    i = i + 1u;
  }
  return values[(n - 1u) / 2u];
}

// v moved into [0, n - 1] (n >= 1): below 0 to 0, at or past n to n - 1.
int clamp_coord(int v, int n) {
  int r = v;
  if (v < 0) {
    r = 0;
  } else {
    if (v >= n) {
      r = n - 1;
    }
  }
  return r;
}

// |v|; the most negative int comes back unchanged (callers pass differences
// of vector components, which never reach it).
int abs_i32(int v) {
  int r = v;
  if (v < 0) {
    r = -v;
  }
  return r;
}
)";

}  // namespace lumivex::core::kernels::motion
