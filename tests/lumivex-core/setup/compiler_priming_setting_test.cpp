// What a value of LUMIVEX_COMPILER_PRIMING means: nothing, white space or a
// word for "on" leaves the priming where it helps; a word for "off" turns it
// off; anything else is unknown and changes nothing.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "lumivex/core/setup/compiler_priming.hpp"

namespace lumivex::core {
namespace {

TEST(CompilerPrimingSetting, ValuesAndWhatTheyMean) {
  struct Case {
    std::optional<std::string> value;
    CompilerPrimingSetting setting;
    bool unknown;
  };
  constexpr auto kOn = CompilerPrimingSetting::WhereItHelps;
  constexpr auto kOff = CompilerPrimingSetting::Off;
  for (const Case& c : {
           Case{std::nullopt, kOn, false},
           Case{"", kOn, false},
           Case{" \t", kOn, false},
           Case{"on", kOn, false},
           Case{"1", kOn, false},
           Case{" TRUE\n", kOn, false},
           Case{"yes", kOn, false},
           Case{"off", kOff, false},
           Case{" Off ", kOff, false},
           Case{"0", kOff, false},
           Case{"FALSE", kOff, false},
           Case{"no", kOff, false},
           Case{"of", kOn, true},
           Case{"disabled", kOn, true},
           Case{"0 ", kOff, false},
           Case{"00", kOn, true},
       }) {
    SCOPED_TRACE(c.value ? "\"" + *c.value + "\"" : "unset");
    const CompilerPrimingReading r = compiler_priming_from(c.value);
    EXPECT_EQ(r.setting, c.setting);
    EXPECT_EQ(r.unknown, c.unknown);
  }
  EXPECT_EQ(to_text(kOff), "off");
  EXPECT_EQ(to_text(kOn), "where it helps");
}

}  // namespace
}  // namespace lumivex::core
