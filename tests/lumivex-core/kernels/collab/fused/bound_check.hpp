// Comparison of device results with a model that gives each value its own
// bound: counts the values outside their bound, remembers the worst, and how
// much of its bound any value used. An infinite bound leaves a value
// unchecked.
//
// Owns: BoundCheck. Depends on: GoogleTest. Thread safety: a value.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>

namespace lumivex::test::kernels::collab::fused {

struct BoundCheck {
  uint64_t count = 0;
  double worst = 0.0, used = 0.0;  // the largest excess; the largest share of a bound used
  std::string where;

  void check(double got, double want, double bound, const std::string& at) {
    if (std::isinf(bound)) return;
    if (bound > 0.0) used = std::max(used, std::abs(got - want) / bound);
    const double excess = std::abs(got - want) - bound;
    if (!(excess <= 0.0)) {
      count += 1;
      if (!(excess <= worst)) {
        worst = excess;
        where = at + ": got " + std::to_string(got) + ", want " + std::to_string(want) +
                " within " + std::to_string(bound);
      }
    }
  }

  void expect_none(const std::string& what) const {
    EXPECT_EQ(count, 0u) << what << ": " << count << " values outside their bound, worst at "
                         << where;
  }
};

}  // namespace lumivex::test::kernels::collab::fused
