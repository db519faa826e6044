// Motion settings: the validation rules in their order, and which estimation
// strategy a stream uses.
#include "lumivex/core/motion_settings.hpp"

#include <gtest/gtest.h>

#include <string>

namespace lumivex::core::settings {
namespace {

// Leaves the estimation automatic unless a case is about it, so the other rows vary only the four
// numbers.
MotionSearch search(uint32_t blksize, uint32_t overlap, uint32_t radius, uint32_t levels,
                    MotionEstimation e = MotionEstimation::automatic()) {
  return MotionSearch{blksize, overlap, radius, levels, e};
}

// Validation reports the first broken rule only. Rows that break several pin the order: blksize 2
// with radius 0 reports the block size, and 3 and 33, both odd, report the range rather than
// evenness.
TEST(MotionCompensationValidate, RulesInOrder) {
  struct Case {
    MotionSearch s;
    std::string message;  // empty: valid
  };
  // Rows sit on both sides of each limit. Overlap 15 with blksize 16 leaves a step of 1 and
  // passes, while 16 leaves 0 and fails. The last row passes with a refine radius of 99 because
  // that range applies to chained estimation, not to Direct.
  const Case cases[] = {
      {search(16, 8, 4, 2), ""},
      {search(4, 0, 1, 1), ""},
      {search(32, 31, 8, 3), ""},
      {search(3, 0, 4, 2),
       "motion-compensation blksize=3 is too small, the minimum is 4 pixels per side"},
      {search(2, 0, 0, 2),
       "motion-compensation blksize=2 is too small, the minimum is 4 pixels per side"},
      {search(33, 8, 4, 2), "motion-compensation blksize=33 exceeds the supported maximum of 32"},
      {search(31, 8, 4, 2),
       "motion-compensation blksize=31 must be even so the /2 coarse level is well-defined"},
      {search(16, 16, 4, 2),
       "motion-compensation overlap=16 must be strictly less than blksize, which is 16, so the "
       "step between blocks stays positive"},
      {search(16, 15, 4, 2), ""},
      {search(16, 8, 0, 2), "motion-compensation search_radius=0 must be in 1..=8"},
      {search(16, 8, 9, 2), "motion-compensation search_radius=9 must be in 1..=8"},
      {search(16, 8, 4, 0), "motion-compensation pyramid_levels=0 must be in 1..=3"},
      {search(16, 8, 4, 4), "motion-compensation pyramid_levels=4 must be in 1..=3"},
      {search(16, 8, 4, 2, MotionEstimation::chained(0)),
       "motion-estimation refine_radius=0 must be in 1..=8"},
      {search(16, 8, 4, 2, MotionEstimation::chained(9)),
       "motion-estimation refine_radius=9 must be in 1..=8"},
      {search(16, 8, 4, 2, MotionEstimation::chained(1)), ""},
      {search(16, 8, 4, 2, MotionEstimation::chained(8)), ""},
      {search(16, 8, 4, 2, MotionEstimation{MotionEstimation::Kind::Direct, 99}), ""},
  };
  for (const auto& c : cases) {
    auto result = MotionCompensationMode::with(c.s).validate();
    if (c.message.empty()) {
      EXPECT_TRUE(result.has_value()) << to_text(c.s) << ": " << result.error().message();
    } else {
      ASSERT_FALSE(result.has_value()) << to_text(c.s);
      EXPECT_EQ(result.error().message(), c.message);
    }
  }
  // A default-constructed mode has compensation off, so its search values go unchecked: a blksize
  // of 0 would otherwise fail the minimum of 4.
  MotionCompensationMode none;
  none.mvtools = search(0, 0, 0, 0);
  EXPECT_TRUE(none.validate().has_value());
}

// The argument of chains() is the radius. Automatic switches between 2 and 3, whereas the explicit
// kinds ignore it: direct stays unchained at 8 and chained applies even at 1.
TEST(MotionEstimationTest, AutoChainsAboveRadiusTwo) {
  EXPECT_FALSE(MotionEstimation::automatic().chains(2));
  EXPECT_TRUE(MotionEstimation::automatic().chains(3));
  EXPECT_EQ(MotionEstimation::automatic().chain_refine_radius(), 2u);
  EXPECT_FALSE(MotionEstimation::direct().chains(8));
  EXPECT_TRUE(MotionEstimation::chained(5).chains(1));
  EXPECT_EQ(MotionEstimation::chained(5).chain_refine_radius(), 5u);
  // Radius 0 leaves compensation inactive even when a valid search is configured.
  EXPECT_FALSE(MotionCompensationMode::with(search(16, 8, 4, 2)).active(0));
  EXPECT_TRUE(MotionCompensationMode::with(search(16, 8, 4, 2)).active(1));
}

}  // namespace
}  // namespace lumivex::core::settings
