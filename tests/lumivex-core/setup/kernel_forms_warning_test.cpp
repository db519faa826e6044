// A value of LUMIVEX_KERNEL_FORMS this system does not know is told to the
// user once, in the host's log too, and every kernel keeps the form chosen for
// its device. The setting is read once per process: its own executable.
#include <gtest/gtest.h>

#include "lumivex/core/setup/kernel_forms.hpp"
#include "support.hpp"

namespace lumivex::core {
namespace {

TEST(KernelFormsSetting, AnUnknownValueIsToldOnce) {
  testing::HostLogCapture host;
  logging::HostLogScope scope(host);
  read_kernel_forms_setting(env_from({{kKernelFormsVar, "fewer"}}));
  read_kernel_forms_setting(env_from({{kKernelFormsVar, "direct"}}));  // read once only
  EXPECT_EQ(host.take(),
            std::vector<std::string>{
                "warning|LUMIVEX_KERNEL_FORMS=\"fewer\" is not a setting lumivex knows; it takes "
                "\"direct\" (every kernel in its direct form) or nothing. Every kernel runs in "
                "the form chosen for its device"});
  EXPECT_EQ(kernel_forms_setting(), KernelFormsSetting::Chosen);
}

}  // namespace
}  // namespace lumivex::core
