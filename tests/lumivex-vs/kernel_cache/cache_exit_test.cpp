// A host's exit does not wait for the kernel cache's background work, in
// every state of the cache: empty, plain entries only, a folder the process
// may not write, writes that fail as on a full disk, and a directory where
// an optimised copy goes; nor does its creation wait for a helper whose
// first step does not end. A plug-in loaded through a link finds its helper
// beside its real file, and a copy that could not be made is told once and
// not asked for again. Each run is a child host (cache_host.hpp).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "lumivex-vs/kernel_cache/cache_host.hpp"
#include "support/helper_processes.hpp"
#include "support/require.hpp"

namespace lumivex::test::kernel_cache {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr char kCannotStore[] = "cannot store a file in the kernel cache";
constexpr char kNoCopies[] = "the kernel cache makes no optimised copies in this process";
constexpr char kFailedBefore[] = "an optimised copy could not be made before";

using CacheExit = CacheHost;

TEST_F(CacheExit, TheExitNeverWaitsForTheCacheAndCopiesStillArrive) {
  const fs::path base = root_ / "caches" / "cache";

  // Empty: the run compiles, stores its plain entries and asks for copies;
  // it ends while the helper is held back.
  shut_gate();
  const ChildRun cold = run(base);
  LMX_RAN_WELL(cold)
  EXPECT_TRUE(cold.compiled());
  const fs::path folder = kernels(base);
  ASSERT_FALSE(folder.empty());
  const size_t asked = helper_starts();
  EXPECT_GE(asked, 1u);
  // Started in "/", not in the host's folder.
  EXPECT_EQ(helper_folders(), std::vector<std::string>(asked, "/"));
  const auto plain = entries(folder);

  // Let go, the copies reach the cache, one helper per copy; the next run
  // compiles nothing and asks for nothing.
  open_gate();
  const auto copies = wait_for_more(folder, plain, asked);
  ASSERT_FALSE(copies.empty());
  EXPECT_TRUE(helpers_end());
  const ChildRun warm = run(base);
  LMX_RAN_WELL(warm)
  EXPECT_FALSE(warm.compiled()) << warm.log;
  EXPECT_EQ(helper_starts(), asked);

  // Plain entries only: the run loads them, asks for the copies again and
  // ends while the helper is held back.
  for (const auto& c : copies) fs::remove(folder / c);
  shut_gate();
  const ChildRun plain_only = run(base);
  LMX_RAN_WELL(plain_only)
  EXPECT_FALSE(plain_only.compiled());
  EXPECT_EQ(helper_starts(), 2 * asked);
  open_gate();
  EXPECT_EQ(wait_for_more(folder, plain, asked), copies);
  EXPECT_TRUE(helpers_end());

  // A directory in each copy's place: no helper, one warning.
  const size_t before_dirs = helper_starts();
  for (const auto& c : copies) {
    fs::remove(folder / c);
    fs::create_directories(folder / c / "inside");
  }
  const ChildRun dirs = run(base);
  LMX_RAN_WELL(dirs)
  EXPECT_EQ(helper_starts(), before_dirs);
  EXPECT_EQ(count_of(dirs.log, kCannotStore), 1u) << dirs.log;
  EXPECT_NE(dirs.log.find("a directory is in its place"), std::string::npos) << dirs.log;
  for (const auto& c : copies) fs::remove_all(folder / c);

  // A folder this process may not write: no helper, one warning.
  fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec, fs::perm_options::replace);
  const ChildRun read_only = run(base, {.mode = "as-user"});
  fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace);
  LMX_RAN_WELL(read_only)
  EXPECT_FALSE(read_only.compiled());
  EXPECT_EQ(helper_starts(), before_dirs);
  EXPECT_EQ(count_of(read_only.log, kCannotStore), 1u) << read_only.log;
  EXPECT_NE(read_only.log.find(folder.string()), std::string::npos) << read_only.log;
}

TEST_F(CacheExit, FailingWritesAreToldOnceAndAskForNoCopy) {
  const fs::path base = root_ / "caches" / "full";
  shut_gate();
  const ChildRun full = run(base, {.mode = "no-room"});
  LMX_RAN_WELL(full)
  EXPECT_TRUE(full.compiled());
  EXPECT_EQ(helper_starts(), 0u);
  EXPECT_EQ(count_of(full.log, kCannotStore), 1u) << full.log;
}

TEST_F(CacheExit, ThreeRunsInARowReachAWarmCache) {
  const fs::path base = root_ / "caches" / "rows";
  open_gate();
  const ChildRun first = run(base);
  LMX_RAN_WELL(first)
  EXPECT_TRUE(first.compiled());
  const ChildRun second = run(base);
  const ChildRun third = run(base);
  LMX_RAN_WELL(second)
  LMX_RAN_WELL(third)
  EXPECT_FALSE(second.compiled()) << second.log;
  EXPECT_FALSE(third.compiled()) << third.log;
}

// A helper whose first step does not end (a file on a slow file system, a
// stopped process, a first step of 40 s): the run is created, serves its
// frames and exits while every first step is still held. (That such a
// helper still makes its copy once it goes on is the runtime's test.)
TEST_F(CacheExit, CreationIsNotHeldByAFirstStepThatDoesNotEnd) {
  write_stand_in(StandIn::SlowFirstStep);
  const fs::path base = root_ / "caches" / "slow";
  shut_gate();
  const ChildRun cold = run(base);
  LMX_RAN_WELL(cold)
  EXPECT_TRUE(cold.compiled());
  const size_t asked = helper_starts();
  EXPECT_GE(asked, 1u);
  EXPECT_EQ(count_of(cold.log, kNoCopies), 0u) << cold.log;
}

// A plug-in folder holding a link to where the plug-in was built or
// installed: the helper is beside the real file, not beside the link, and
// the run asks it for the copies.
TEST_F(CacheExit, APlugInLoadedThroughALinkStillMakesItsCopies) {
  fs::create_directories(root_ / "linked");
  const fs::path link = root_ / "linked" / "liblumivex.so";
  fs::create_symlink(plugin_, link);
  const fs::path base = root_ / "caches" / "linked";
  shut_gate();
  const ChildRun cold = run(base, {.plugin = link});
  LMX_RAN_WELL(cold)
  EXPECT_EQ(count_of(cold.log, kNoCopies), 0u) << cold.log;
  EXPECT_GE(helper_starts(), 1u);
}

// Whether the process has its handler for `signal` in place.
bool catches(pid_t pid, int signal) {
  const std::string status = read_whole("/proc/" + std::to_string(pid) + "/status");
  const size_t at = status.find("SigCgt:");
  return at != std::string::npos &&
         (std::stoull(status.substr(at + 7), nullptr, 16) >> (signal - 1) & 1) != 0;
}

// The workers' processor-time bound strikes (the test sends the signal the
// system would): each records why beside its plain entry, and the next run
// says so once, at debug level, and asks for nothing.
TEST_F(CacheExit, ACopyThatFailedIsToldOnceAndNotAskedForAgain) {
  const fs::path base = root_ / "caches" / "failing";
  shut_gate();
  const ChildRun cold = run(base);
  LMX_RAN_WELL(cold)
  const size_t asked = helper_starts();
  ASSERT_GE(asked, 1u);
  const fs::path folder = kernels(base);

  {
    // The folder's turn is held here, so every worker waits where it can be
    // reached.
    const int turn = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_EQ(::flock(turn, LOCK_EX), 0);
    open_gate();
    std::vector<pid_t> workers;
    const auto until = std::chrono::steady_clock::now() + kHelperLimit;
    while (workers.size() < asked && std::chrono::steady_clock::now() < until) {
      workers.clear();
      for (const auto& p : processes_of({real_})) {
        if (p.parent == ::getpid() && catches(p.pid, SIGXCPU)) workers.push_back(p.pid);
      }
      std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(workers.size(), asked);
    for (const pid_t w : workers) ::kill(w, SIGXCPU);
    ::close(turn);
    EXPECT_TRUE(helpers_end());
  }
  size_t failed = 0;
  for (const auto& e : fs::directory_iterator(folder)) failed += e.path().extension() == ".failed";
  EXPECT_EQ(failed, asked);

  const ChildRun next = run(base);
  LMX_RAN_WELL(next)
  EXPECT_FALSE(next.compiled());
  EXPECT_EQ(helper_starts(), asked);
  EXPECT_EQ(count_of(next.log, kFailedBefore), 1u) << next.log;
  EXPECT_NE(next.log.find("s of processor time"), std::string::npos) << next.log;
}

}  // namespace
}  // namespace lumivex::test::kernel_cache
