// The checked size: exact where the result fits, overflowed (and staying so)
// where it does not, and a narrowing that refuses rather than wraps.
#include "lumivex/checked_size.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>

namespace lumivex {
namespace {

constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
// Held in 64 bits so that kU32 + 1 below is 2^32 and does not wrap to 0.
constexpr uint64_t kU32 = std::numeric_limits<uint32_t>::max();

TEST(CheckedSize, ArithmeticIsExactOrOverflowed) {
  // An empty want means the result must be overflowed, which differs from a want of 0.
  struct Case {
    const char* name;
    CheckedSize got;
    std::optional<uint64_t> want;
  };
  // kMax is divisible by 3, so kMax / 3 * 3 is kMax itself, and one more in the factor would wrap
  // to 2. The two rows where overflow stays have a final result that would fit, kMax and 0, yet
  // must remain overflowed because a step on the way did not fit.
  const Case cases[] = {
      {"product", CheckedSize(3840u) * 2160u * 4u * 17u, uint64_t{3840} * 2160 * 4 * 17},
      {"product at the top", CheckedSize(kMax / 3) * 3u, kMax / 3 * 3},
      {"product past the top", CheckedSize(kMax / 3 + 1) * 3u, std::nullopt},
      {"sum at the top", CheckedSize(kMax - 1) + 1u, kMax},
      {"sum past the top", CheckedSize(kMax) + 1u, std::nullopt},
      {"difference to zero", CheckedSize(7u) - 7u, 0},
      {"difference below zero", CheckedSize(7u) - 8u, std::nullopt},
      {"negative start", CheckedSize(-1), std::nullopt},
      {"overflow stays", (CheckedSize(kMax) * 2u) - kMax, std::nullopt},
      {"overflow stays through a product by zero", (CheckedSize(kMax) + 1u) * 0u, std::nullopt},
      {"ceil_div exact", CheckedSize(16u).ceil_div(4u), 4},
      {"ceil_div rounds up", CheckedSize(17u).ceil_div(4u), 5},
      {"ceil_div at the top", CheckedSize(kMax).ceil_div(2u), kMax / 2 + 1},
      {"ceil_div by zero", CheckedSize(1u).ceil_div(0u), std::nullopt},
      {"round_up", CheckedSize(13u).round_up(4u), 16},
      {"round_up of a multiple", CheckedSize(12u).round_up(4u), 12},
      {"round_up past the top", CheckedSize(kMax - 1).round_up(4u), std::nullopt},
  };
  for (const Case& c : cases) {
    // The checks share their source lines across rows, so the trace names the row that failed.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.got.value(), c.want);
    // fits() must agree with value() on whether there is a result.
    EXPECT_EQ(c.got.fits(), c.want.has_value());
  }
}

TEST(CheckedSize, NarrowsOnlyWhatFits) {
  EXPECT_EQ(CheckedSize(kU32).as<uint32_t>(), std::optional<uint32_t>(0xffffffffu));
  EXPECT_EQ(CheckedSize(kU32 + 1).as<uint32_t>(), std::nullopt);
  // 65536 x 65536 is 2^32: in 32 bits it would wrap to 0.
  EXPECT_EQ((CheckedSize(65536u) * 65536u).as<uint32_t>(), std::nullopt);
  // Any 64-bit value fits uint64_t, so this refusal can come only from the overflowed state.
  EXPECT_EQ(CheckedSize::overflowed().as<uint64_t>(), std::nullopt);
  EXPECT_EQ(CheckedSize(255u).as<uint8_t>(), std::optional<uint8_t>(255));
}

TEST(CeilDiv, NeverFormsTheWrappingSum) {
  // These run at compile time, so a wrong result stops the build, and SUCCEED merely gives the
  // test a body.
  static_assert(ceil_div(0u, 4u) == 0u);
  static_assert(ceil_div(1u, 4u) == 1u);
  static_assert(ceil_div(8u, 4u) == 2u);
  // (a + b - 1) / b would wrap to 0 here.
  static_assert(ceil_div(0xffffffffu, 16u) == 0x10000000u);
  // The 64-bit case of the same wrap: kMax + 2 - 1 is 0, while the right quotient is 2^63.
  static_assert(ceil_div(kMax, uint64_t{2}) == uint64_t{1} << 63);
  SUCCEED();
}

}  // namespace
}  // namespace lumivex
