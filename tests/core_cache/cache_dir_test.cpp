/*
 * Checks how the cache directory is chosen, when a temporary one is accepted, and how directories
 * are created. The environment and the home lookup are passed in as values, so the choice can be
 * tested without changing the process's own environment. Tests that touch the disk work inside a
 * temporary directory of their own. The log capture and the umask are shared by the whole process,
 * so the tests using them clear or restore them.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include "lumivex/core/setup/cache.hpp"
#include "support.hpp"

namespace lumivex::core {
namespace {

namespace fs = std::filesystem;
using Env = std::map<std::string, std::string, std::less<>>;

// Fixed answers in place of the password database, one with a home and one without, so results do
// not depend on the account running the tests.
const HomeLookup kPasswdHome = [] { return std::optional<fs::path>("/home/pw"); };
const HomeLookup kNoPasswdHome = [] { return std::optional<fs::path>(); };

// Every row runs with a password database home of /home/pw, which differs from HOME's /home/u, so
// the expected path shows which source was used.
TEST(CacheBase, VariableTable) {
  struct Case {
    const char* name;
    Env env;
    std::optional<fs::path> base;  // nothing: caching off
  };
  const Env home = {{"HOME", "/home/u"}};
  const auto with = [&](std::initializer_list<std::pair<const std::string, std::string>> extra) {
    Env env = home;
    // insert keeps an existing key, so a row can add variables but not replace HOME.
    env.insert(extra);
    return env;
  };
  // The words that turn caching off match in any case and only as the whole trimmed text, which is
  // why "00" and "offline" are taken as paths.
  const Case cases[] = {
      {"OFF", with({{kCacheVar, "OFF"}}), std::nullopt},
      {"false with spaces", with({{kCacheVar, " false "}}), std::nullopt},
      {"None", with({{kCacheVar, "None"}}), std::nullopt},
      {"0", with({{kCacheVar, "0"}}), std::nullopt},
      {"no-break spaces are white space", with({{kCacheVar, "\xc2\xa0off\xc2\xa0"}}), std::nullopt},
      {"00 is a path", with({{kCacheVar, "00"}}), fs::path("00")},
      {"offline is a path", with({{kCacheVar, "offline"}}), fs::path("offline")},
      {"trimmed", with({{kCacheVar, "  /tmp/kc  "}}), fs::path("/tmp/kc")},
      {"bytes that are not UTF-8 stay as given", with({{kCacheVar, " /tmp/\xff "}}),
       fs::path(" /tmp/\xff ")},
      {"empty: default", with({{kCacheVar, ""}}), fs::path("/home/u/.cache/lumivex")},
      {"spaces: default", with({{kCacheVar, "   "}}), fs::path("/home/u/.cache/lumivex")},
      {"unset: default", home, fs::path("/home/u/.cache/lumivex")},
      {"relative XDG_CACHE_HOME ignored", with({{"XDG_CACHE_HOME", "relative/path"}}),
       fs::path("/home/u/.cache/lumivex")},
      {"absolute XDG_CACHE_HOME", with({{"XDG_CACHE_HOME", "/xdg"}}), fs::path("/xdg/lumivex")},
      {"no HOME: password database", {}, fs::path("/home/pw/.cache/lumivex")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(choose_cache_base(env_from(c.env), kPasswdHome), c.base);
  }
}

TEST(CacheBase, WithoutAHomeUsesAPrivateTemporaryDirectory) {
  testing::TempDir tmp;
  // Discards earlier lines, so that lines[0] below comes from this call.
  testing::log_capture()->take();
  // With no HOME, no XDG_CACHE_HOME and no password database entry, only TMPDIR is left to use.
  const auto base = default_cache_dir(env_from({{"TMPDIR", tmp.path().string()}}), kNoPasswdHome);
  const fs::path expected = tmp.path() / ("lumivex-" + std::to_string(::getuid()));
  EXPECT_EQ(base, expected);
  EXPECT_EQ(testing::mode_of(expected), 0700u);
  const auto lines = testing::log_capture()->take();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0],
            "lumivex_core::cache|warning|no platform cache directory available, falling back to "
            "the temporary directory");
}

// Each block gets a fresh parent directory, since they nearly all plant something under the same
// name. Each refused case is meant to break one rule at a time.
TEST(PrivateTempDir, RefusesWhatSomeoneElseCouldHavePlanted) {
  const uid_t me = ::getuid();
  const std::string name = "lumivex-" + std::to_string(me);

  {  // Fresh: created private, and accepted again on the next run.
    testing::TempDir tmp;
    ASSERT_TRUE(private_temp_dir(tmp.path(), me).has_value());
    EXPECT_EQ(testing::mode_of(tmp.path() / name), 0700u);
    EXPECT_EQ(private_temp_dir(tmp.path(), me), tmp.path() / name);
  }
  {  // Open to other users.
    testing::TempDir tmp;
    // chmod sets the mode afterwards because the mode from create_directory depends on the umask.
    fs::create_directory(tmp.path() / name);
    ::chmod((tmp.path() / name).c_str(), 0755);
    EXPECT_FALSE(private_temp_dir(tmp.path(), me).has_value());
  }
  {  // A symbolic link to a private directory is still refused.
    testing::TempDir tmp;
    fs::create_directory(tmp.path() / "elsewhere");
    ::chmod((tmp.path() / "elsewhere").c_str(), 0700);
    // The target is ours and has mode 0700, so the link itself is the only reason left to refuse.
    fs::create_directory_symlink(tmp.path() / "elsewhere", tmp.path() / name);
    EXPECT_FALSE(private_temp_dir(tmp.path(), me).has_value());
  }
  {  // A regular file.
    testing::TempDir tmp;
    testing::write_file(tmp.path() / name, "");
    EXPECT_FALSE(private_temp_dir(tmp.path(), me).has_value());
  }
  {  // Owned by another user: a directory of ours seen as another uid's.
    // Passing me + 1 as the user makes our own directory look foreign without needing the rights
    // to change its owner. Its name and mode fit that user, so only the owner is wrong.
    testing::TempDir tmp;
    const std::string other = "lumivex-" + std::to_string(me + 1);
    fs::create_directory(tmp.path() / other);
    ::chmod((tmp.path() / other).c_str(), 0700);
    EXPECT_FALSE(private_temp_dir(tmp.path(), me + 1).has_value());
  }
  {  // Planted: without a home, no cache at all rather than a shared one.
    testing::TempDir tmp;
    fs::create_directory(tmp.path() / name);
    ::chmod((tmp.path() / name).c_str(), 0777);
    EXPECT_EQ(default_cache_dir(env_from({{"TMPDIR", tmp.path().string()}}), kNoPasswdHome),
              std::nullopt);
  }
}

TEST(PrepareCacheDir, CreatesPrivateDirectoriesAndMarksTheTag) {
  testing::TempDir tmp;
  // Under this mask a plain mkdir with 0777 would give 0755, so finding 0700 below shows that the
  // mode was asked for. The old mask is put back before the first assertion, which could leave the
  // test early.
  const mode_t old_mask = ::umask(022);
  const auto dir = prepare_cache_dir(tmp.path() / "a" / "b");
  ::umask(old_mask);
  ASSERT_TRUE(dir.has_value()) << dir.error().chain();
  EXPECT_EQ(*dir, tmp.path() / "a" / "b" / "45bad0479c120f8b");
  for (const auto& p : {tmp.path() / "a", tmp.path() / "a" / "b", *dir}) {
    EXPECT_EQ(testing::mode_of(p), 0700u) << p;
  }
  // symlink_status does not follow links, so a link to a regular file would fail here.
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(*dir / ".lumivex-cache")));
  // Existing directories are fine.
  EXPECT_TRUE(prepare_cache_dir(tmp.path() / "a" / "b").has_value());
}

TEST(PrepareCacheDir, FailsBelowARegularFile) {
  testing::TempDir tmp;
  testing::write_file(tmp.path() / "file", "x");
  const auto dir = prepare_cache_dir(tmp.path() / "file" / "base");
  ASSERT_FALSE(dir.has_value());
  // Looks for the path's name alone, so the message must point to the obstacle but may be worded
  // freely.
  EXPECT_NE(dir.error().message().find("file"), std::string::npos) << dir.error().message();
}

}  // namespace
}  // namespace lumivex::core
