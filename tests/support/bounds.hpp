// A parameter check tested on both sides of each bound: the last value a
// bound accepts, set on a record that passes every rule, passes, and the
// first value past it is refused with a message that begins with the
// parameter's name. A bound moved by one step, or a comparison made strict or
// loose, fails.
//
// Owns: Bound and expect_bounds. Depends on: GoogleTest and the record's
// validate(), which returns a result whose error has a message. Thread
// safety: a test helper, on the test's thread.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <span>

namespace lumivex::test {

template <class Params>
struct Bound {
  const char* name;  // what the refusal begins with
  std::function<void(Params&, double)> set;
  double accepted, refused;
};

template <class Params>
void expect_bounds(const std::function<Params()>& valid, std::span<const Bound<Params>> bounds) {
  for (const Bound<Params>& b : bounds) {
    SCOPED_TRACE(testing::Message()
                 << b.name << " accepts " << b.accepted << ", refuses " << b.refused);
    Params p = valid();
    b.set(p, b.accepted);
    auto ok = p.validate();
    EXPECT_TRUE(ok) << ok.error().message();
    p = valid();
    b.set(p, b.refused);
    auto refused = p.validate();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message().rfind(b.name, 0), 0u) << refused.error().message();
  }
}

}  // namespace lumivex::test
