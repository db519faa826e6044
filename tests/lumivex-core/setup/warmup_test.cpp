#include "lumivex/core/setup/warmup.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xxhash.h>

#include <regex>
#include <thread>

#include "lumivex/core/planar/kernel_key.hpp"
#include "support.hpp"
#include "support/file_tree.hpp"

namespace lumivex::core {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

// Each test uses its own key so that CLAIMED_KEYS of one test cannot leak
// into another.
KernelSetKey test_key(uint64_t n) { return KernelSetKey{0xabcdef, n}; }

const WarmUpWait kShortWait{milliseconds(300), milliseconds(10)};
const WarmUpWait kLongWait{milliseconds(60'000), milliseconds(10)};

TEST(KernelSetKey, HashesVersionTextsAndTerminator) {
  const std::string bytes = "0.5.0-alpha2|PlaneOptions { x }|FrameLayout { y }\xff";
  const XXH128_hash_t expected = XXH3_128bits_withSeed(bytes.data(), bytes.size(), 0);
  const auto key = kernel_key_from_texts("PlaneOptions { x }", "FrameLayout { y }");
  EXPECT_EQ(key.high, expected.high64);
  EXPECT_EQ(key.low, expected.low64);
  EXPECT_NE(key, kernel_key_from_texts("PlaneOptions { x }", "FrameLayout { z }"));
}

TEST(KernelSetKey, TypedKeyUsesTheTextForms) {
  const PlaneOptions options;
  const FrameLayout layout{1920, 1080, Subsampling::Yuv420, Depth::Ten};
  EXPECT_EQ(kernel_key(options, layout), kernel_key_from_texts(to_text(options), to_text(layout)));
}

TEST(WarmUpFiles, NamesCarryTheKeyAsThirtyTwoHexDigits) {
  const KernelSetKey key{0, 0x1f};
  EXPECT_EQ(warmup_lock_path("/c", key), fs::path("/c/warm-0000000000000000000000000000001f.lock"));
  EXPECT_EQ(warmup_stamp_path("/c", KernelSetKey{0x1, 0x2}),
            fs::path("/c/warm-00000000000000010000000000000002.stamp"));
}

TEST(WarmUp, OneHolderPerKeyInAProcess) {
  testing::TempDir cache;
  const auto key = test_key(1);
  auto first = WarmUp::begin(key, cache.path(), kShortWait);
  ASSERT_TRUE(first.has_value());
  testing::log_capture()->take();

  // The second instance goes ahead at once: it neither waits on its own
  // process's lock nor touches a file (a missing directory would be logged).
  EXPECT_FALSE(WarmUp::begin(key, cache.path(), kShortWait).has_value());
  EXPECT_FALSE(WarmUp::begin(key, cache.path() / "missing", kShortWait).has_value());
  EXPECT_TRUE(testing::log_capture()->take().empty());

  // Dropping without finishing writes no stamp and frees the key.
  first.reset();
  EXPECT_FALSE(fs::exists(warmup_stamp_path(cache.path(), key)));
  auto again = WarmUp::begin(key, cache.path(), kShortWait);
  ASSERT_TRUE(again.has_value());

  WarmUp::finish(std::move(*again));
  again.reset();
  EXPECT_TRUE(fs::is_regular_file(warmup_stamp_path(cache.path(), key)));
  EXPECT_EQ(fs::file_size(warmup_stamp_path(cache.path(), key)), 0u);
  // Warm now: the key is free, but the stamp ends the protocol.
  EXPECT_FALSE(WarmUp::begin(key, cache.path(), kShortWait).has_value());
}

TEST(WarmUp, AStampSkipsTheProtocolWithoutOpeningTheLock) {
  testing::TempDir cache;
  const auto key = test_key(2);
  testing::write_file(warmup_stamp_path(cache.path(), key), "");
  EXPECT_FALSE(WarmUp::begin(key, cache.path(), kShortWait).has_value());
  EXPECT_FALSE(fs::exists(warmup_lock_path(cache.path(), key)));
}

TEST(WarmUp, UnopenableLockIsLoggedAndReleasesTheKey) {
  testing::TempDir cache;
  const auto key = test_key(3);
  testing::log_capture()->take();
  EXPECT_FALSE(WarmUp::begin(key, cache.path() / "missing", kShortWait).has_value());
  const auto lines = testing::log_capture()->take();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(
      lines[0].starts_with("lumivex_core::warmup|debug|cannot open the kernel warm-up "
                           "lock, compiling unqueued path=\""))
      << lines[0];
  EXPECT_TRUE(WarmUp::begin(key, cache.path(), kShortWait).has_value());
}

TEST(WarmUp, PlantedLinksAreNotFollowed) {
  testing::TempDir cache;
  testing::TempDir outside;
  const fs::path victim = outside.path() / "victim";
  testing::write_file(victim, "keep");

  // A link in place of the lock file: no warm-up, and the target is left alone.
  const auto locked = test_key(4);
  fs::create_symlink(outside.path() / "new-file", warmup_lock_path(cache.path(), locked));
  EXPECT_FALSE(WarmUp::begin(locked, cache.path(), kShortWait).has_value());
  EXPECT_FALSE(fs::exists(outside.path() / "new-file"));

  // A link planted in place of the stamp while compiling: the stamp replaces
  // the link itself, and the target is never truncated.
  const auto stamped = test_key(5);
  auto warm_up = WarmUp::begin(stamped, cache.path(), kShortWait);
  ASSERT_TRUE(warm_up.has_value());
  fs::create_symlink(victim, warmup_stamp_path(cache.path(), stamped));
  WarmUp::finish(std::move(*warm_up));
  EXPECT_EQ(testing::read_file(victim), "keep");
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(warmup_stamp_path(cache.path(), stamped))));

  // The cache directory itself replaced by a link: nothing is made where it
  // points.
  const fs::path linked = cache.path() / "linked";
  fs::create_directory_symlink(outside.path(), linked);
  const auto before = test::snapshot_tree(outside.path());
  EXPECT_FALSE(WarmUp::begin(test_key(6), linked, kShortWait).has_value());
  EXPECT_EQ(test::snapshot_tree(outside.path()), before);

  // Another user's lock file is not locked (CI runs as root; elsewhere
  // another user's files cannot be made).
  if (::geteuid() == 0) {
    const auto foreign = test_key(7);
    testing::write_file(warmup_lock_path(cache.path(), foreign), "");
    ASSERT_TRUE(test::give_to_other_user(warmup_lock_path(cache.path(), foreign)));
    EXPECT_FALSE(WarmUp::begin(foreign, cache.path(), kShortWait).has_value());
  }
}

// Another process holding the warm-up: the child takes it, tells the parent,
// then does what `then` says before exiting.
enum class ChildThen { WaitForParent, FinishSoon, ExitSoon };

struct Child {
  pid_t pid = -1;
  int release_fd = -1;  // closing it lets a WaitForParent child exit
};

Child start_holder(const fs::path& cache, KernelSetKey key, ChildThen then) {
  int ready[2];
  int release[2];
  if (::pipe(ready) != 0 || ::pipe(release) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(ready[0]);
    ::close(release[1]);
    auto warm_up = WarmUp::begin(key, cache, kShortWait);
    const char ok = warm_up ? '1' : '0';
    (void)::write(ready[1], &ok, 1);
    if (then == ChildThen::WaitForParent) {
      char c;
      (void)::read(release[0], &c, 1);
    } else {
      std::this_thread::sleep_for(milliseconds(200));
      if (then == ChildThen::FinishSoon && warm_up) WarmUp::finish(std::move(*warm_up));
    }
    // Exiting ends the lock with the process, as a crash would.
    ::_exit(warm_up ? 0 : 1);
  }
  ::close(ready[1]);
  ::close(release[0]);
  char ok = '0';
  if (::read(ready[0], &ok, 1) != 1 || ok != '1') ok = '0';
  ::close(ready[0]);
  if (ok != '1') {
    ::close(release[1]);
    ::waitpid(pid, nullptr, 0);
    return {};
  }
  return {pid, release[1]};
}

// What a process waiting for another's compile says, once.
std::string waiting_line(const fs::path& cache, KernelSetKey key, const std::string& bound) {
  return "lumivex_core::warmup|info|another process is compiling these kernels into the kernel "
         "cache; waiting up to " +
         bound + " for it instead of compiling them a second time lock=\"" +
         warmup_lock_path(cache, key).string() + "\"";
}

int finish_child(Child& child) {
  if (child.release_fd >= 0) ::close(child.release_fd);
  int status = 0;
  ::waitpid(child.pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(WarmUpAcrossProcesses, GivesUpAfterTheTimeoutAndCompilesItself) {
  testing::TempDir cache;
  const auto key = test_key(10);
  Child child = start_holder(cache.path(), key, ChildThen::WaitForParent);
  ASSERT_GT(child.pid, 0);
  testing::log_capture()->take();

  EXPECT_FALSE(WarmUp::begin(key, cache.path(), kShortWait).has_value());
  const auto lines = testing::log_capture()->take();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], waiting_line(cache.path(), key, "0.3s"));
  EXPECT_TRUE(std::regex_match(
      lines[1], std::regex("lumivex_core::warmup\\|warning\\|waited [0-9]+(\\.[0-9]+)?s "
                           "for another process to compile kernels, compiling for "
                           "ourselves")))
      << lines[1];
  EXPECT_EQ(finish_child(child), 0);
  // The key was released: with the holder gone, this process compiles.
  EXPECT_TRUE(WarmUp::begin(key, cache.path(), kShortWait).has_value());
}

TEST(WarmUpAcrossProcesses, AWaiterSeesTheStampOfTheHolder) {
  testing::TempDir cache;
  const auto key = test_key(11);
  Child child = start_holder(cache.path(), key, ChildThen::FinishSoon);
  ASSERT_GT(child.pid, 0);
  testing::log_capture()->take();

  EXPECT_FALSE(WarmUp::begin(key, cache.path(), kLongWait).has_value());
  EXPECT_TRUE(fs::exists(warmup_stamp_path(cache.path(), key)));
  // The wait is said once, however many times the lock was tried.
  EXPECT_EQ(testing::log_capture()->take(),
            std::vector<std::string>{waiting_line(cache.path(), key, "60s")});
  EXPECT_EQ(finish_child(child), 0);
}

TEST(WarmUpAcrossProcesses, AHolderThatEndsWithoutStampHandsOverTheCompilation) {
  testing::TempDir cache;
  const auto key = test_key(12);
  Child child = start_holder(cache.path(), key, ChildThen::ExitSoon);
  ASSERT_GT(child.pid, 0);

  auto warm_up = WarmUp::begin(key, cache.path(), kLongWait);
  ASSERT_TRUE(warm_up.has_value());
  EXPECT_FALSE(fs::exists(warmup_stamp_path(cache.path(), key)));
  EXPECT_EQ(finish_child(child), 0);
}

}  // namespace
}  // namespace lumivex::core
