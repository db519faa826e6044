// The runtime's configuration is installed at most once per process. Its own
// executable, because the configuration is process-wide.
#include "lumivex/gpu/config.hpp"

#include <gtest/gtest.h>

namespace lumivex::gpu {
namespace {

TEST(RuntimeConfig, InstalledOnceThenFixed) {
  RuntimeConfig c = RuntimeConfig::defaults();
  EXPECT_EQ(c.compile_thread_stack, 16777216u);
  EXPECT_FALSE(c.kernel_cache_dir.has_value());
  c.kernel_cache_dir = "/tmp/somewhere";
  ASSERT_TRUE(install_runtime_config(c).has_value());
  EXPECT_EQ(runtime_config().kernel_cache_dir, c.kernel_cache_dir);

  auto again = install_runtime_config(RuntimeConfig::defaults());
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().kind(), GpuFault::Kind::Configured);
  EXPECT_EQ(runtime_config().kernel_cache_dir, c.kernel_cache_dir);
}

}  // namespace
}  // namespace lumivex::gpu
