/*
 * Fills cache roots in temporary directories, sweeps them for stale kernel directories at a fixed
 * time, and checks what is left. The cases expect a directory to go when its name is 16 lowercase
 * hex digits, it holds a real marker file, it is more than seven days old and it is not the one in
 * use. Age is read from the modification time, so each fixture is filled first and dated
 * afterwards.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "lumivex/core/setup/cache.hpp"
#include "support.hpp"

namespace lumivex::core {
namespace {

namespace fs = std::filesystem;
using std::chrono::days;
using std::chrono::nanoseconds;
using std::chrono::seconds;
using Clock = std::chrono::system_clock;

// The extra nanoseconds let the check of the touched directory catch a time cut to whole seconds.
const Clock::time_point kNow = Clock::time_point(seconds(1'800'000'000)) + nanoseconds(123);

enum class Kind { MarkedDir, UnmarkedDir, LinkMarkerDir, RegularFile };

struct Entry {
  const char* name;
  Kind kind;
  // Counted back from kNow; a negative age puts the modification time in the future.
  Clock::duration age;
  bool removed;
};

void make_entry(const fs::path& base, const Entry& e) {
  const fs::path p = base / e.name;
  if (e.kind == Kind::RegularFile) {
    testing::write_file(p, "user data");
  } else {
    fs::create_directory(p);
    testing::write_file(p / "kernel.bin", "compiled");
    if (e.kind == Kind::MarkedDir) testing::write_file(p / ".lumivex-cache", "");
    // The marker name exists here but is a link to a regular file, so a test that followed links
    // would take the directory for a marked one.
    if (e.kind == Kind::LinkMarkerDir) {
      testing::write_file(base / "marker-elsewhere", "");
      fs::create_symlink(base / "marker-elsewhere", p / ".lumivex-cache");
    }
  }
  // Has to come last: creating files inside p updates the directory's own modification time and
  // would make it look fresh.
  testing::set_mtime(p, kNow - e.age);
}

TEST(TidyCacheRoot, RemovesOnlyStaleMarkedDirectoriesOfOtherBuilds) {
  testing::TempDir tmp;
  const fs::path base = tmp.path();
  // Seven days are 604800 seconds: exactly that age is kept, one nanosecond more is removed. The
  // last entry is marked and stale, and stays only because it is passed as the directory in use.
  const Entry entries[] = {
      {"0123456789abcdef", Kind::MarkedDir, days(8), true},
      {"0123456789abcdee", Kind::MarkedDir, days(6), false},
      // Not made by this system: a user's own data with a name like ours.
      {"0123456789abcded", Kind::UnmarkedDir, days(8), false},
      {"0123456789abcdec", Kind::LinkMarkerDir, days(8), false},
      {"0123456789ABCDEF", Kind::MarkedDir, days(8), false},
      {"0123456789abcde", Kind::MarkedDir, days(8), false},
      {"0123456789abcdeff", Kind::MarkedDir, days(8), false},
      {"0123456789abcdeb", Kind::RegularFile, days(8), false},
      {"0123456789abcdea", Kind::MarkedDir, seconds(604800), false},
      {"0123456789abcde9", Kind::MarkedDir, seconds(604800) + nanoseconds(1), true},
      {"0123456789abcde8", Kind::MarkedDir, -days(1), false},
      {"45bad0479c120f8b", Kind::MarkedDir, days(30), false},
  };
  for (const auto& e : entries) make_entry(base, e);
  testing::log_capture()->take();

  tidy_cache_root(base, base / "45bad0479c120f8b", kNow);

  for (const auto& e : entries) {
    EXPECT_EQ(fs::exists(fs::symlink_status(base / e.name)), !e.removed) << e.name;
  }
  // The directory in use is touched, so other builds see it as fresh.
  struct stat st {};
  ASSERT_EQ(::stat((base / "45bad0479c120f8b").c_str(), &st), 0);
  EXPECT_EQ(seconds(st.st_mtim.tv_sec) + nanoseconds(st.st_mtim.tv_nsec), kNow.time_since_epoch());

  auto lines = testing::log_capture()->take();
  // Directory iteration has no specified order, so the lines are sorted before comparing.
  std::ranges::sort(lines);
  const std::string removed =
      "lumivex_core::cache|info|removed a stale kernel cache directory path=";
  EXPECT_EQ(lines, (std::vector<std::string>{
                       removed + "\"" + (base / "0123456789abcde9").string() + "\"",
                       removed + "\"" + (base / "0123456789abcdef").string() + "\""}));
}

TEST(TidyCacheRoot, NeverFollowsSymbolicLinks) {
  testing::TempDir tmp;
  const fs::path base = tmp.path() / "base";
  const fs::path outside = tmp.path() / "outside";
  fs::create_directories(base);
  fs::create_directories(outside / "keep");
  testing::write_file(outside / "keep" / "data", "precious");
  testing::write_file(outside / ".lumivex-cache", "");
  // Marked and aged, so the target would qualify for removal if the link to it were followed.
  testing::set_mtime(outside, kNow - days(8));

  // A link named like a stale tag directory, pointing at a marked directory.
  fs::create_directory_symlink(outside, base / "0123456789abcdef");
  // A stale marked directory holding links to the outside.
  const fs::path stale = base / "fedcba9876543210";
  fs::create_directories(stale / "nested");
  testing::write_file(stale / ".lumivex-cache", "");
  fs::create_directory_symlink(outside / "keep", stale / "nested" / "dir-link");
  fs::create_symlink(outside / "keep" / "data", stale / "file-link");
  testing::set_mtime(stale, kNow - days(8));

  tidy_cache_root(base, base / "45bad0479c120f8b", kNow);

  // The links inside are removed with the tree, while their targets outside must survive.
  EXPECT_FALSE(fs::exists(fs::symlink_status(stale)));
  EXPECT_TRUE(fs::is_symlink(base / "0123456789abcdef"));
  EXPECT_EQ(testing::read_file(outside / "keep" / "data"), "precious");
  EXPECT_TRUE(fs::exists(outside / ".lumivex-cache"));
}

TEST(TidyCacheRoot, AMissingBaseIsIgnored) {
  testing::TempDir tmp;
  // The call must neither throw nor create the base.
  tidy_cache_root(tmp.path() / "missing", tmp.path() / "missing" / "45bad0479c120f8b", kNow);
  EXPECT_FALSE(fs::exists(tmp.path() / "missing"));
}

}  // namespace
}  // namespace lumivex::core
