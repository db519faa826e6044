/*
 * Works out which source frames an output frame reads: window_indices keeps repeats so that
 * positions match the window, and unique_window gives each frame once.
 */
#include "window.hpp"

#include <algorithm>
#include <cstdint>

namespace lumivex::vs {

std::vector<int> window_indices(int n, size_t behind, size_t ahead, int last) {
  std::vector<int> out;
  out.reserve(behind + ahead + 1);
  for (size_t i = 0; i <= behind + ahead; ++i) {
    // 64-bit arithmetic: a window near INT_MAX must not overflow.
    const int64_t k = int64_t{n} + static_cast<int64_t>(i) - static_cast<int64_t>(behind);
    out.push_back(static_cast<int>(std::clamp<int64_t>(k, 0, last)));
  }
  return out;
}

std::vector<int> unique_window(int n, const core::WindowSpan& span, int last) {
  if (span.edges == core::EdgePadding::Shifted) {
    // Cutting shortens the list near the ends: n = 0 with two behind and two ahead gives 0, 1, 2.
    const int64_t first = std::max<int64_t>(0, int64_t{n} - static_cast<int64_t>(span.behind));
    const int64_t end = std::min<int64_t>(last, int64_t{n} + static_cast<int64_t>(span.ahead));
    std::vector<int> out;
    for (int64_t k = first; k <= end; ++k) out.push_back(static_cast<int>(k));
    return out;
  }
  // For n = 1, two either side, 0, 0, 1, 2, 3 becomes 0, 1, 2, 3.
  std::vector<int> out = window_indices(n, span.behind, span.ahead, last);
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

}  // namespace lumivex::vs
