/*
 * Checks how the cache directory is chosen from an environment and then created or refused on
 * disk. The choice is tested with made-up environments and a fixed home lookup, so the account
 * running the tests has no influence on it. The creation works on real directories, each scenario
 * in its own temporary tree, where modes, links and owners are arranged before the call. A refusal
 * is judged by its kind and by comparing snapshots of the tree taken before and after.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "lumivex/core/setup/cache.hpp"
#include "support.hpp"
#include "support/file_tree.hpp"

namespace lumivex::core {
namespace {

namespace fs = std::filesystem;
using Env = std::map<std::string, std::string, std::less<>>;

// Fixed answers in place of a real home lookup: one finds a home, the other finds none, which
// forces the step to the temporary directory.
const HomeLookup kPasswdHome = [] { return std::optional<fs::path>("/home/pw"); };
const HomeLookup kNoPasswdHome = [] { return std::optional<fs::path>(); };

TEST(CacheBase, VariableTable) {
  struct Case {
    const char* name;
    Env env;
    std::optional<CacheBase> base;  // nothing: caching off
  };
  const Env home = {{"HOME", "/home/u"}};
  // insert keeps a key that is already there, so an extra HOME would be dropped silently; a row
  // that needs another HOME must build its own Env, as the last one does with an empty one.
  const auto with = [&](std::initializer_list<std::pair<const std::string, std::string>> extra) {
    Env env = home;
    env.insert(extra);
    return env;
  };
  // The flag in CacheBase is false when the variable named the path and true for the default
  // location. Near misses sit beside the off words: "0" turns caching off, while "00" and
  // "offline" are taken as relative paths.
  const Case cases[] = {
      {"OFF", with({{kCacheVar, "OFF"}}), std::nullopt},
      {"false with spaces", with({{kCacheVar, " false "}}), std::nullopt},
      {"None", with({{kCacheVar, "None"}}), std::nullopt},
      {"0", with({{kCacheVar, "0"}}), std::nullopt},
      {"no-break spaces are white space", with({{kCacheVar, "\xc2\xa0off\xc2\xa0"}}), std::nullopt},
      {"00 is a path", with({{kCacheVar, "00"}}), CacheBase{fs::path("00"), false}},
      {"offline is a path", with({{kCacheVar, "offline"}}), CacheBase{fs::path("offline"), false}},
      {"trimmed", with({{kCacheVar, "  /tmp/kc  "}}), CacheBase{fs::path("/tmp/kc"), false}},
      {"bytes that are not UTF-8 stay as given", with({{kCacheVar, " /tmp/\xff "}}),
       CacheBase{fs::path(" /tmp/\xff "), false}},
      {"empty: default", with({{kCacheVar, ""}}), CacheBase{"/home/u/.cache/lumivex", true}},
      {"spaces: default", with({{kCacheVar, "   "}}), CacheBase{"/home/u/.cache/lumivex", true}},
      {"unset: default", home, CacheBase{"/home/u/.cache/lumivex", true}},
      {"relative XDG_CACHE_HOME ignored", with({{"XDG_CACHE_HOME", "relative/path"}}),
       CacheBase{"/home/u/.cache/lumivex", true}},
      {"absolute XDG_CACHE_HOME", with({{"XDG_CACHE_HOME", "/xdg"}}),
       CacheBase{"/xdg/lumivex", true}},
      {"no HOME: password database", {}, CacheBase{"/home/pw/.cache/lumivex", true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row gets a lookup that would answer /home/pw, so the rows expecting /home/u also show
    // that HOME wins over the lookup.
    EXPECT_EQ(choose_cache_base(env_from(c.env), kPasswdHome), c.base);
  }
}

TEST(CacheBase, WithoutAHomeUsesAPrivateTemporaryDirectory) {
  testing::TempDir tmp;
  // Drops what was logged earlier, so that lines[0] below comes from this call.
  testing::log_capture()->take();
  const auto base = default_cache_dir(env_from({{"TMPDIR", tmp.path().string()}}), kNoPasswdHome);
  // The directory name ends in the numeric user id: uid 1000 gives "lumivex-1000".
  const fs::path expected = tmp.path() / ("lumivex-" + std::to_string(::getuid()));
  EXPECT_EQ(base, expected);
  EXPECT_EQ(testing::mode_of(expected), 0700u);
  const auto lines = testing::log_capture()->take();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0],
            "lumivex_core::cache|warning|no platform cache directory available, falling back to "
            "the temporary directory");
}

TEST(PrivateTempDir, RefusesWhatSomeoneElseCouldHavePlanted) {
  const uid_t me = ::getuid();
  const std::string name = "lumivex-" + std::to_string(me);

  {  // Fresh: created private, and accepted again on the next run.
    testing::TempDir tmp;
    // The first call has to make the directory; the one two lines below meets it already there and
    // must return the same path.
    ASSERT_TRUE(private_temp_dir(tmp.path(), me).has_value());
    EXPECT_EQ(testing::mode_of(tmp.path() / name), 0700u);
    EXPECT_EQ(private_temp_dir(tmp.path(), me), tmp.path() / name);
  }
  {  // Open to other users.
    testing::TempDir tmp;
    // create_directory is subject to the umask, so the mode is set explicitly afterwards to make
    // the case the same everywhere.
    fs::create_directory(tmp.path() / name);
    ::chmod((tmp.path() / name).c_str(), 0755);
    EXPECT_FALSE(private_temp_dir(tmp.path(), me).has_value());
  }
  {  // A symbolic link to a private directory is still refused.
    testing::TempDir tmp;
    // The target is ours and has mode 0700, which leaves the link itself as the reason for the
    // refusal.
    fs::create_directory(tmp.path() / "elsewhere");
    ::chmod((tmp.path() / "elsewhere").c_str(), 0700);
    fs::create_directory_symlink(tmp.path() / "elsewhere", tmp.path() / name);
    EXPECT_FALSE(private_temp_dir(tmp.path(), me).has_value());
  }
  {  // A regular file.
    testing::TempDir tmp;
    testing::write_file(tmp.path() / name, "");
    EXPECT_FALSE(private_temp_dir(tmp.path(), me).has_value());
  }
  {  // Owned by another user: a directory of ours seen as another uid's.
    testing::TempDir tmp;
    // Needs no root: with uid 1000 the directory is "lumivex-1001", owned by 1000, and the call
    // asks on behalf of 1001. Name and mode fit, so the owner alone is wrong.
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
  // A umask of 022 would let group and others read new directories, so the 0700 checked below
  // cannot come from the umask. It is process-wide state and is put back before the first ASSERT,
  // which could leave the test early.
  const mode_t old_mask = ::umask(022);
  const auto dir = prepare_cache_dir({tmp.path() / "a" / "b", false});
  ::umask(old_mask);
  ASSERT_TRUE(dir.has_value()) << dir.error().error.chain();
  // The tag is spelled out instead of taken from kCacheTag, so a changed directory name fails
  // here.
  EXPECT_EQ(*dir, tmp.path() / "a" / "b" / "45bad0479c120f8b");
  for (const auto& p : {tmp.path() / "a", tmp.path() / "a" / "b", *dir}) {
    EXPECT_EQ(testing::mode_of(p), 0700u) << p;
  }
  // symlink_status does not follow links, so a link to a regular file would not pass as the
  // marker.
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(*dir / ".lumivex-cache")));
  // Existing directories are fine.
  EXPECT_TRUE(prepare_cache_dir({tmp.path() / "a" / "b", false}).has_value());
}

TEST(PrepareCacheDir, FailsBelowARegularFile) {
  testing::TempDir tmp;
  testing::write_file(tmp.path() / "file", "x");
  const auto dir = prepare_cache_dir({tmp.path() / "file" / "base", false});
  ASSERT_FALSE(dir.has_value());
  // Failed, not Untrusted: the path cannot be made, which is a different outcome from finding
  // something another user could have put there.
  EXPECT_EQ(dir.error().kind, gpu::CacheRefusal::Kind::Failed);
  EXPECT_NE(dir.error().error.message().find("file"), std::string::npos)
      << dir.error().error.message();
}

// Each row plants something in or around <base>/<tag>; the cache directory
// is refused as untrusted, and the watched directory (what the plant points
// at, or the refused directory itself) is left exactly as it was: no marker,
// no new directory, no change of mode.
TEST(PrepareCacheDir, RefusesWhatAnotherUserCouldHavePlanted) {
  // The flags at the end have defaults and are filled by position, so a row that sets needs_root
  // must also spell out named and refused.
  struct Row {
    const char* name;
    std::function<void(const fs::path& base, const fs::path& outside)> plant;
    const char* watched;  // relative to the row's directory
    bool named = true;    // the base was named by the variable, not the default
    bool refused = true;
    bool needs_root = false;
  };
  const std::string tag(kCacheTag);
  const Row rows[] = {
      {"tag directory is a link",
       [&](const fs::path& base, const fs::path& outside) {
         fs::create_directory_symlink(outside, base / tag);
       },
       "outside"},
      {"marker is a link",
       [&](const fs::path& base, const fs::path& outside) {
         fs::create_directory(base / tag);
         fs::create_symlink(outside / "file", base / tag / ".lumivex-cache");
       },
       "outside"},
      {"tag directory writable by the group",
       [&](const fs::path& base, const fs::path&) {
         fs::create_directory(base / tag);
         ::chmod((base / tag).c_str(), 0770);
       },
       "base"},
      {"tag directory of another user",
       [&](const fs::path& base, const fs::path&) {
         fs::create_directory(base / tag);
         // A failed ASSERT returns from this lambda and not from the test; the loop checks
         // HasFatalFailure after planting for that reason.
         ASSERT_TRUE(test::give_to_other_user(base / tag));
       },
       "base", true, true, true},
      {"named base writable by others",
       [](const fs::path& base, const fs::path&) { ::chmod(base.c_str(), 0777); }, "base"},
      {"named base of another user",
       [](const fs::path& base, const fs::path&) { ASSERT_TRUE(test::give_to_other_user(base)); },
       "base", true, true, true},
      // The user's default is held to the same rule: a "lumivex" directory in
      // a shared or careless cache directory may have been planted there.
      {"default base writable by others",
       [](const fs::path& base, const fs::path&) { ::chmod(base.c_str(), 0777); }, "base", false},
      {"default base of another user",
       [](const fs::path& base, const fs::path&) { ASSERT_TRUE(test::give_to_other_user(base)); },
       "base", false, true, true},
      {"default base a link to a directory open to all",
       [](const fs::path& base, const fs::path& outside) {
         // The base is still empty here, so remove succeeds and frees its name for the link.
         fs::remove(base);
         ::chmod(outside.c_str(), 0777);
         fs::create_directory_symlink(outside, base);
       },
       "outside", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // CI runs as root; elsewhere another user's files cannot be made.
    if (row.needs_root && ::geteuid() != 0) continue;
    testing::TempDir tmp;
    const fs::path base = tmp.path() / "base";
    const fs::path outside = tmp.path() / "outside";
    // Base starts out private and ours, so whatever is refused later stems from the row's plant.
    fs::create_directory(base);
    ::chmod(base.c_str(), 0700);
    fs::create_directory(outside);
    // Gives the marker link a real target, and the snapshot some content that a write through the
    // link would change.
    testing::write_file(outside / "file", "keep");
    row.plant(base, outside);
    if (::testing::Test::HasFatalFailure()) return;
    // Taken after the plant and before the call, so the comparison covers just what
    // prepare_cache_dir does. The outside tree is recorded for every row, also where the watched
    // directory is the base.
    const auto before = test::snapshot_tree(tmp.path() / row.watched);
    const auto outside_before = test::snapshot_tree(outside);

    // The second member says "is the default", the opposite of named, hence the negation.
    const auto dir = prepare_cache_dir({base, !row.named});
    EXPECT_EQ(test::snapshot_tree(outside), outside_before);
    if (!row.refused) {
      EXPECT_TRUE(dir.has_value()) << dir.error().error.chain();
      continue;
    }
    ASSERT_FALSE(dir.has_value());
    EXPECT_EQ(dir.error().kind, gpu::CacheRefusal::Kind::Untrusted) << dir.error().error.chain();
    EXPECT_EQ(test::snapshot_tree(tmp.path() / row.watched), before);
  }
}

}  // namespace
}  // namespace lumivex::core
