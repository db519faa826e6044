// An unreadable compile-stack setting is told to the user, in the host's log
// too, in sentences that keep apart what still holds and what is refused.
// The setting is read once per process: its own executable.
#include <gtest/gtest.h>

#include "lumivex/core/setup/stack.hpp"
#include "support.hpp"

namespace lumivex::core {
namespace {

TEST(CodegenStackSetting, AnUnreadableValueIsToldOnce) {
  testing::HostLogCapture host;
  logging::HostLogScope scope(host);
  raise_codegen_stack_limit(env_from({{kCodegenStackVar, "lots"}}));
  raise_codegen_stack_limit(env_from({{kCodegenStackVar, "more"}}));  // read once only
  EXPECT_EQ(host.take(),
            std::vector<std::string>{
                "warning|LUMIVEX_COMPILE_STACK=\"lots\" is not a number of bytes. Kernels compile "
                "on threads of 16 MiB all the same, but a search_radius above 4 is refused until "
                "LUMIVEX_COMPILE_STACK is unset or at least 16777216"});
  EXPECT_EQ(codegen_stack_size(), 16777216u);
  EXPECT_FALSE(codegen_stack_is_sufficient());
}

}  // namespace
}  // namespace lumivex::core
