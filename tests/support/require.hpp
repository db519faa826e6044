// Test guards for labelled tests: a missing device or library skips the test
// on a developer's machine and fails it under CI=true, so CI never passes by
// skipping.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace lumivex::test {

inline bool in_ci() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::strcmp(ci, "true") == 0;
}

}  // namespace lumivex::test

// Skips (or, under CI=true, fails) the current test with the reason.
#define LMX_MISSING(reason)                                           \
  do {                                                                \
    if (::lumivex::test::in_ci()) {                                   \
      FAIL() << "required by a labelled test under CI: " << (reason); \
    } else {                                                          \
      GTEST_SKIP() << (reason);                                       \
    }                                                                 \
  } while (0)
