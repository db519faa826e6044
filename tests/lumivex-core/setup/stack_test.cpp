/*
 * Checks how the text of the compile-stack setting becomes a thread stack size, and how that
 * result decides whether a search radius is accepted. The parsed value carries a byte count and a
 * separate sufficiency flag, and is passed to the radius check directly, so no environment
 * variable is set.
 */
#include "lumivex/core/setup/stack.hpp"

#include <gtest/gtest.h>

namespace lumivex::core {
namespace {

TEST(CodegenStack, SettingTable) {
  struct Case {
    std::optional<std::string> value;
    uint64_t bytes;
    // The byte count alone cannot tell this, since unreadable text also yields 16777216.
    bool sufficient;
  };
  // 18446744073709551615 is the largest uint64_t; one more counts as unreadable and does not wrap
  // to 0. One leading plus is accepted, a second is not.
  const Case cases[] = {
      {std::nullopt, 16777216, true},
      {"16777216", 16777216, true},
      {"+16777216", 16777216, true},
      {"33554432", 33554432, true},
      {"18446744073709551615", 18446744073709551615ull, true},
      {"8388608", 8388608, false},
      {"0", 0, false},
      // Unreadable values keep the threads at 16 MiB but count as
      // insufficient: the user asked for something else.
      {"16777216 ", 16777216, false},
      {" 16777216", 16777216, false},
      {"16M", 16777216, false},
      {"", 16777216, false},
      {"+", 16777216, false},
      {"-16777216", 16777216, false},
      {"++16777216", 16777216, false},
      {"18446744073709551616", 16777216, false},
      {"\xff", 16777216, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.value_or("<unset>"));
    const auto stack = codegen_stack_from(c.value);
    EXPECT_EQ(stack.bytes, c.bytes);
    EXPECT_EQ(stack.sufficient, c.sufficient);
  }
}

TEST(CodegenStack, LargeSearchRadiusNeedsASufficientSetting) {
  const auto enough = codegen_stack_from(std::nullopt);
  const auto small = codegen_stack_from("8388608");
  // Radii up to 4 pass even with 8 MiB, negative ones included; 5 is the first that depends on the
  // flag.
  EXPECT_TRUE(check_search_radius_stack(4, small).has_value());
  EXPECT_TRUE(check_search_radius_stack(-3, small).has_value());
  EXPECT_TRUE(check_search_radius_stack(5, enough).has_value());

  // The refusal says what the setting gives and what to change.
  const std::string what_to_change =
      ", and values above 4 overflow the default 2 MiB stack during kernel code generation. "
      "Unset LUMIVEX_COMPILE_STACK or set it to 16777216 or more, or write search_radius=4";
  const auto refused = check_search_radius_stack(5, small);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(),
            "search_radius 5 needs a raised thread stack: the minimum thread-stack setting of at "
            "least 16777216 bytes is not in effect (LUMIVEX_COMPILE_STACK gives 8388608 bytes)" +
                what_to_change);
  // "lots" falls back to 16777216 bytes, yet 7 is refused because the flag is false, and the
  // message gives no byte count.
  const auto unreadable = check_search_radius_stack(7, codegen_stack_from("lots"));
  ASSERT_FALSE(unreadable.has_value());
  EXPECT_EQ(unreadable.error().message(),
            "search_radius 7 needs a raised thread stack: the minimum thread-stack setting of at "
            "least 16777216 bytes is not in effect (LUMIVEX_COMPILE_STACK is not a number of "
            "bytes)" +
                what_to_change);
}

}  // namespace
}  // namespace lumivex::core
