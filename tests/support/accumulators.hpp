// The three accumulators of an NL-means pass as host vectors, the shape the
// CPU references add into and the device results are read back as.
//
// Owns: Accumulators. Depends on: the standard library only. Thread safety:
// a value type.
#pragma once

#include <vector>

namespace lumivex::test {

struct Accumulators {
  std::vector<float> accum;       // n lanes per pixel, pixel (x, y) at (y x width + x) x n
  std::vector<float> weight_sum;  // one float per pixel
  std::vector<float> max_weight;  // one float per pixel
};

}  // namespace lumivex::test
