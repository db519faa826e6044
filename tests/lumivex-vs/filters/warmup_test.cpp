// The warm-up lock as filter instances hold it: taken at creation while its
// streams compile their kernels, finished (stamp written, lock released) as
// soon as creation's compiles end, never held until a first frame that a
// script may never ask for; released without a stamp when creation fails
// after taking it. The kernel cache is installed once per process, so this
// runs in its own executable with the cache in a fresh directory.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "lumivex-vs/host_fixture.hpp"
#include "lumivex-vs/host_log_lines.hpp"
#include "lumivex-vs/test_clip.hpp"

namespace lumivex::test::filters {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

std::vector<fs::path> files_with_suffix(const fs::path& root, const std::string& suffix) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.starts_with("warm-") && name.ends_with(suffix)) out.push_back(it->path());
  }
  return out;
}

// Whether another open file could take the lock now, without waiting.
bool lock_is_free(const fs::path& lock) {
  const int fd = ::open(lock.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  ::close(fd);
  return free;
}

size_t count_starting(const std::vector<std::string>& lines, const std::string& prefix) {
  return std::ranges::count_if(lines, [&](const std::string& l) { return l.starts_with(prefix); });
}

class WarmUpTest : public HostTest {
 protected:
  static void SetUpTestSuite() {
    base_ = fs::temp_directory_path() / ("lmx-warmup-test-" + std::to_string(getpid()));
    fs::remove_all(base_);
    fs::create_directories(base_);
    setenv("LUMIVEX_COMPILATION_CACHE", base_.c_str(), 1);
  }
  static void TearDownTestSuite() { fs::remove_all(base_); }
  static fs::path base_;
};

fs::path WarmUpTest::base_;

TEST_F(WarmUpTest, CreationStampsTheKernelSetAndReleasesTheLockAndAFailedOneWritesNoStamp) {
  HostLogLines host_log(api(), core().get());
  // A creation that fails after the warm-up began (no device of that kind
  // opens): its lock is released, and no stamp appears.
  auto refused = call_error(core(), plugin(), "NL4D", yuv(8, 1, 1), {{"device", "virtual:9"s}});
  ASSERT_NE(refused, "");
  EXPECT_TRUE(files_with_suffix(base_, ".stamp").empty());

  const Args spatial = {{"variant", "fast"s}, {"temporal_radius", int64_t{0}}};
  VSNode* source = make_clip(core(), yuv(8, 1, 1));
  auto node = call_filter(core(), plugin(), "NLMeans", source, spatial);
  if (!node) {
    if (node.error().find("no accelerator from the priority list") != std::string::npos) {
      LMX_MISSING(node.error());
    }
    FAIL() << node.error();
  }
  if (files_with_suffix(base_, ".lock").empty()) {
    api()->freeNode(*node);
    LMX_MISSING("no kernel cache could be installed under " + base_.string());
    return;
  }
  // No frame was asked for: creation's compiles alone stamp the set and let
  // the lock go.
  const auto stamps = files_with_suffix(base_, ".stamp");
  ASSERT_EQ(stamps.size(), 1u);
  EXPECT_EQ(fs::file_size(stamps[0]), 0u);
  for (const fs::path& lock : files_with_suffix(base_, ".lock")) {
    EXPECT_TRUE(lock_is_free(lock)) << lock << " is still held after creation";
  }
  auto frame = read_frame(api(), *node, 0);
  ASSERT_TRUE(frame) << frame.error();
  api()->freeNode(*node);

  // A second instance of the same kernel set finds the stamp and takes no
  // warm-up; it still serves frames.
  VSNode* again = make_clip(core(), yuv(8, 1, 1));
  auto second = call_filter(core(), plugin(), "NLMeans", again, spatial);
  ASSERT_TRUE(second) << second.error();
  EXPECT_TRUE(read_frame(api(), *second, 1));
  EXPECT_EQ(files_with_suffix(base_, ".stamp").size(), 1u);
  api()->freeNode(*second);

  // The cold cache's first compile on the device was announced through the
  // core's log before it began, once, and each creation that compiled said
  // how long it took.
  const std::string announced = std::to_string(mtInformation) + "|lumivex: compiling kernels for ";
  const std::string compiled = std::to_string(mtInformation) + "|lumivex: compiled ";
  const auto lines = host_log.lines([&](const std::vector<std::string>& l) {
    return count_starting(l, announced) == 1 && count_starting(l, compiled) >= 1;
  });
  EXPECT_EQ(count_starting(lines, announced), 1u) << ::testing::PrintToString(lines);
  ASSERT_GE(count_starting(lines, compiled), 1u) << ::testing::PrintToString(lines);
  EXPECT_LT(std::ranges::find_if(lines, [&](const auto& l) { return l.starts_with(announced); }),
            std::ranges::find_if(lines, [&](const auto& l) { return l.starts_with(compiled); }));
}

}  // namespace
}  // namespace lumivex::test::filters
