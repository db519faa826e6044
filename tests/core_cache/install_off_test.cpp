// Caching switched off in the real environment: the once-only installation
// logs it, returns nothing every time, and no warm-up is taken. The
// environment is set here, from this single thread, before anything reads it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "lumivex/core/setup/cache.hpp"
#include "lumivex/core/setup/warmup.hpp"
#include "support.hpp"

namespace lumivex::core {
namespace {

TEST(InstallOnce, CachingOffIsLoggedAndMeansNoWarmUp) {
  ASSERT_EQ(::setenv(kCacheVar, " false ", 1), 0);
  testing::log_capture()->take();

  EXPECT_EQ(install_compilation_cache_once(), std::nullopt);
  EXPECT_EQ(install_compilation_cache_once(), std::nullopt);
  EXPECT_EQ(cache_dir(), std::nullopt);
  EXPECT_EQ(testing::log_capture()->take(),
            std::vector<std::string>{
                "lumivex_core::cache|info|kernel caching is off, every run recompiles"});

  EXPECT_FALSE(WarmUp::begin(kernel_key_from_texts("options", "layout")).has_value());
}

}  // namespace
}  // namespace lumivex::core
