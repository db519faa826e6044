// A search radius above 4 needs the raised compile-thread stack. The setting
// is read once per process, so this test runs in its own executable and fixes
// the environment before anything reads it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "params.hpp"

namespace lumivex::vs {
namespace {

TEST(SearchRadiusStack, RefusedBelowTheRaisedStackAndNegativeValuesSkipTheCheck) {
  ASSERT_EQ(setenv("LUMIVEX_COMPILE_STACK", "1048576", 1), 0);
  const core::FrameLayout layout{32, 24, core::Subsampling::Yuv444, core::Depth::Ten};
  RawParams raw;
  raw.search_radius = 5;
  auto refused = plane_options_from(raw, FilterKind::NlMeans, layout);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().message().starts_with("search_radius 5"))
      << refused.error().message();

  raw.search_radius = 4;
  EXPECT_TRUE(plane_options_from(raw, FilterKind::NlMeans, layout));

  raw.search_radius = -3;
  auto negative = plane_options_from(raw, FilterKind::NlMeans, layout);
  ASSERT_FALSE(negative);
  EXPECT_EQ(negative.error().message(),
            "search_radius must not be negative, got -3. Give search_radius from 0 to 8, as in "
            "search_radius=3");
}

}  // namespace
}  // namespace lumivex::vs
