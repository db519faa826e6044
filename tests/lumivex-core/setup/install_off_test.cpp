// Caching switched off in the real environment: the once-only installation
// logs it, returns nothing every time, and no warm-up is taken; the runtime
// still gets the user's compile-thread stack. The environment is set here,
// from this single thread, before anything reads it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "lumivex/core/setup/cache.hpp"
#include "lumivex/core/setup/stack.hpp"
#include "lumivex/core/setup/warmup.hpp"
#include "lumivex/gpu/config.hpp"
#include "support.hpp"

namespace lumivex::core {
namespace {

TEST(InstallOnce, CachingOffIsLoggedAndMeansNoWarmUp) {
  ASSERT_EQ(::setenv(kCacheVar, " false ", 1), 0);
  raise_codegen_stack_limit(env_from({{kCodegenStackVar, "8388608"}}));
  raise_codegen_stack_limit(env_from({{kCodegenStackVar, "33554432"}}));  // read once only
  EXPECT_EQ(codegen_stack_size(), 8388608u);
  EXPECT_FALSE(codegen_stack_is_sufficient());
  EXPECT_FALSE(check_search_radius_stack(5).has_value());
  testing::log_capture()->take();

  EXPECT_EQ(install_compilation_cache_once(), std::nullopt);
  EXPECT_EQ(install_compilation_cache_once(), std::nullopt);
  EXPECT_EQ(cache_dir(), std::nullopt);
  EXPECT_EQ(testing::log_capture()->take(),
            std::vector<std::string>{
                "lumivex_core::cache|info|kernel caching is off, every run recompiles"});

  EXPECT_FALSE(WarmUp::begin(kernel_key_from_texts("options", "layout")).has_value());

  const auto& config = gpu::runtime_config();
  EXPECT_EQ(config.kernel_cache_dir, std::nullopt);
  EXPECT_EQ(config.compile_thread_stack, 8388608u);
  EXPECT_TRUE(config.on_compile_failure);
}

}  // namespace
}  // namespace lumivex::core
