/*
 * Checks how the text of a stack-size setting becomes a byte count and a sufficiency flag, and how
 * that flag then lets a search radius through or refuses it with an error naming the setting.
 */
#include "lumivex/core/setup/stack.hpp"

#include <gtest/gtest.h>

namespace lumivex::core {
namespace {

TEST(CodegenStack, SettingTable) {
  struct Case {
    std::optional<std::string> value;
    uint64_t bytes;
    bool sufficient;
  };
  // Readable values are kept as given: 8388608, half the default, stays 8388608 but is
  // insufficient. 18446744073709551615 is the largest uint64_t, so one more overflows and falls
  // back like other unreadable text.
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
  // Radii 4 and -3 pass even on the insufficient stack, so a negative radius is not refused at
  // this step. Radius 5 passes or fails by the flag alone.
  EXPECT_TRUE(check_search_radius_stack(4, small).has_value());
  EXPECT_TRUE(check_search_radius_stack(-3, small).has_value());
  EXPECT_TRUE(check_search_radius_stack(5, enough).has_value());

  const auto refused = check_search_radius_stack(5, small);
  ASSERT_FALSE(refused.has_value());
  const std::string& message = refused.error().message();
  EXPECT_TRUE(message.starts_with("search_radius 5 ")) << message;
  EXPECT_NE(message.find("LUMIVEX_COMPILE_STACK"), std::string::npos) << message;
}

}  // namespace
}  // namespace lumivex::core
