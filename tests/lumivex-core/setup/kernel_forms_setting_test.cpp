// What a value of LUMIVEX_KERNEL_FORMS means: nothing, or white space, leaves
// each kernel in the form chosen for its device; "direct" in any case asks for
// every kernel's direct form; anything else is unknown and changes nothing.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "lumivex/core/setup/kernel_forms.hpp"

namespace lumivex::core {
namespace {

TEST(KernelFormsSetting, ValuesAndWhatTheyMean) {
  struct Case {
    std::optional<std::string> value;
    KernelFormsSetting setting;
    bool unknown;
  };
  for (const Case& c : {
           Case{std::nullopt, KernelFormsSetting::Chosen, false},
           Case{"", KernelFormsSetting::Chosen, false},
           Case{" \t", KernelFormsSetting::Chosen, false},
           Case{"direct", KernelFormsSetting::Direct, false},
           Case{" Direct\n", KernelFormsSetting::Direct, false},
           Case{"DIRECT", KernelFormsSetting::Direct, false},
           Case{"directly", KernelFormsSetting::Chosen, true},
           Case{"fewer reads", KernelFormsSetting::Chosen, true},
           Case{"chosen", KernelFormsSetting::Chosen, true},
           Case{"0", KernelFormsSetting::Chosen, true},
       }) {
    SCOPED_TRACE(c.value ? "\"" + *c.value + "\"" : "unset");
    const KernelFormsReading r = kernel_forms_from(c.value);
    EXPECT_EQ(r.setting, c.setting);
    EXPECT_EQ(r.unknown, c.unknown);
  }
  EXPECT_EQ(to_text(KernelFormsSetting::Direct), "direct");
  EXPECT_EQ(to_text(KernelFormsSetting::Chosen), "chosen");
}

}  // namespace
}  // namespace lumivex::core
