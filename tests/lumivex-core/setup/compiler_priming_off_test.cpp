// LUMIVEX_COMPILER_PRIMING=off reaches the GPU runtime through its
// configuration: the kernel cache's installation puts it there, with or
// without a cache. An unknown value is told once, in the host's log too. The
// setting and the configuration are read once per process: its own
// executable, one process per case (a test filter each).
#include <gtest/gtest.h>

#include "lumivex/core/setup/cache.hpp"
#include "lumivex/core/setup/compiler_priming.hpp"
#include "lumivex/core/setup/stack.hpp"
#include "lumivex/gpu/config.hpp"
#include "support.hpp"

namespace lumivex::core {
namespace {

TEST(CompilerPrimingOff, ReachesTheRuntimesConfiguration) {
  auto installed = install_compilation_cache(
      env_from({{kCompilerPrimingVar, " OFF "}, {kCacheVar, "0"}}), kCodegenStackMin);
  ASSERT_TRUE(installed.has_value()) << installed.error().message();
  EXPECT_EQ(compiler_priming_setting(), CompilerPrimingSetting::Off);
  EXPECT_FALSE(gpu::runtime_config().prime_driver_compiler);
}

TEST(CompilerPrimingUnknown, IsToldOnceAndLeavesThePrimingOn) {
  testing::HostLogCapture host;
  logging::HostLogScope scope(host);
  read_compiler_priming_setting(env_from({{kCompilerPrimingVar, "never"}}));
  read_compiler_priming_setting(env_from({{kCompilerPrimingVar, "off"}}));  // read once only
  EXPECT_EQ(host.take(),
            std::vector<std::string>{
                "warning|LUMIVEX_COMPILER_PRIMING=\"never\" is not a setting lumivex knows; it "
                "takes \"off\" or nothing. The driver's compiler is primed where that helps"});
  auto installed = install_compilation_cache(env_from({{kCacheVar, "0"}}), kCodegenStackMin);
  ASSERT_TRUE(installed.has_value()) << installed.error().message();
  EXPECT_TRUE(gpu::runtime_config().prime_driver_compiler);
}

}  // namespace
}  // namespace lumivex::core
