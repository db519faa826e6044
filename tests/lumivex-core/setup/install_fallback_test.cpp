// Installation paths without a cache. The runtime's configuration is set once
// per process, so the steps run in order in one test; the user's stack
// setting without a cache is core_cache_off_test's.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>

#include "lumivex/core/setup/cache.hpp"
#include "lumivex/gpu/config.hpp"
#include "support.hpp"

namespace lumivex::core {
namespace {

namespace fs = std::filesystem;
using Env = std::map<std::string, std::string, std::less<>>;

TEST(InstallWithoutCache, LogsAndConfiguresTheRuntimeWithoutACache) {
  testing::TempDir tmp;
  testing::write_file(tmp.path() / "file", "x");
  testing::log_capture()->take();

  // A base that cannot be created: WARN, and the runtime configured without
  // a cache but with the engine's log for what it reports.
  const auto below_file = install_compilation_cache(
      env_from({{kCacheVar, (tmp.path() / "file" / "kc").string()}}), 16777216);
  ASSERT_TRUE(below_file.has_value());
  EXPECT_EQ(*below_file, std::nullopt);
  const auto lines = testing::log_capture()->take();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with(
      "lumivex_core::cache|warning|cannot create the kernel cache directory, continuing without a "
      "cache path=\"" +
      (tmp.path() / "file" / "kc" / "45bad0479c120f8b").string() + "\" err="))
      << lines[0];
  {
    const auto& config = gpu::runtime_config();
    EXPECT_EQ(config.kernel_cache_dir, std::nullopt);
    EXPECT_EQ(config.compile_thread_stack, 16777216u);
    EXPECT_TRUE(config.on_untrusted_cache);
    EXPECT_TRUE(config.on_compile_failure);
  }

  // A base that others may write, named or the user's default: one WARN
  // however often such a base is met, no cache, and nothing made inside it.
  const fs::path open_base = tmp.path() / "open";
  const fs::path open_default = tmp.path() / "xdg" / "lumivex";
  for (const fs::path& dir : {open_base, open_default}) {
    fs::create_directories(dir);
    ::chmod(dir.c_str(), 0777);
  }
  const struct {
    const char* name;
    Env env;
    fs::path inside;
  } bases[] = {
      {"named", {{kCacheVar, open_base.string()}}, open_base},
      {"named, again", {{kCacheVar, open_base.string()}}, open_base},
      {"default", {{"XDG_CACHE_HOME", (tmp.path() / "xdg").string()}}, open_default},
  };
  for (const auto& base : bases) {
    SCOPED_TRACE(base.name);
    const auto untrusted = install_compilation_cache(env_from(base.env), 16777216);
    ASSERT_TRUE(untrusted.has_value());
    EXPECT_EQ(*untrusted, std::nullopt);
    EXPECT_TRUE(fs::is_empty(base.inside));
  }
  const auto warned = testing::log_capture()->take();
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_TRUE(warned[0].starts_with(
      "lumivex_core::cache|warning|the kernel cache holds a file or directory that another user "
      "could have made, continuing without the cache; remove it, or give it to this user and "
      "close it to writes by others err=\"" +
      open_base.string() + "\" is writable by other users (mode 0777)"))
      << warned[0];

  // Caching off.
  for (const char* off : {"OFF", " false ", "None", "0"}) {
    const auto installed = install_compilation_cache(env_from({{kCacheVar, off}}), 16777216);
    ASSERT_TRUE(installed.has_value()) << off;
    EXPECT_EQ(*installed, std::nullopt) << off;
  }
  EXPECT_TRUE(testing::log_capture()->take().empty());

  // Configured before the cache could be: AlreadyConfigured, directory made
  // but not used.
  const auto late =
      install_compilation_cache(env_from({{kCacheVar, tmp.path().string()}}), 16777216);
  ASSERT_FALSE(late.has_value());
  EXPECT_EQ(late.error().kind(), CacheError::Kind::AlreadyConfigured);
  EXPECT_EQ(gpu::runtime_config().kernel_cache_dir, std::nullopt);
}

}  // namespace
}  // namespace lumivex::core
