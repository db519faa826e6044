// Runs started together on one empty kernel cache, as chunked encoders start
// them: however many there are, they start no more copy helpers than one run
// does (a run asks for a copy only when no other has it pending or in hand),
// each run that waits for another's compile says so once, every helper runs
// in "/", and none is left once the copies are made. Each run is a child
// host (cache_host.hpp); the helpers are held back until every run ended, so
// the counts do not depend on the machine's load.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <iostream>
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

constexpr char kWaiting[] = "another process is compiling these kernels into the kernel cache";

class CacheRuns : public CacheHost {
 protected:
  // `count` runs at once on an empty cache.
  std::vector<ChildRun> together(const fs::path& base, size_t count) {
    std::vector<ChildRun> runs(count);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < count; ++i) {
      threads.emplace_back([&, i] { runs[i] = run(base, {.frames = 3}); });
    }
    for (auto& t : threads) t.join();
    return runs;
  }

  // The working directories of the real helpers running now.
  std::vector<fs::path> real_helper_folders() const {
    std::vector<fs::path> out;
    for (const auto& p : processes_of({real_})) {
      std::error_code ec;
      const auto cwd = fs::read_symlink("/proc/" + std::to_string(p.pid) + "/cwd", ec);
      if (!ec) out.push_back(cwd);
    }
    return out;
  }
};

TEST_F(CacheRuns, ManyRunsAtOnceStartNoMoreHelpersThanOne) {
  shut_gate();
  const ChildRun one = run(root_ / "caches" / "one", {.frames = 3});
  LMX_RAN_WELL(one)
  const size_t per_run = helper_starts();
  ASSERT_GE(per_run, 1u);
  open_gate();
  EXPECT_TRUE(helpers_end());

  for (const size_t count : {size_t{6}, size_t{12}}) {
    SCOPED_TRACE(std::to_string(count) + " runs at once");
    const fs::path base = root_ / "caches" / std::to_string(count);
    const size_t before = helper_starts();
    shut_gate();
    const auto runs = together(base, count);
    size_t compiled = 0;
    size_t waited = 0;
    for (const auto& r : runs) {
      LMX_RAN_WELL(r)
      compiled += r.compiled();
      // A run that waited for another's compile said so, once (a run that
      // started after the compile ended had nothing to wait for).
      EXPECT_LE(count_of(r.log, kWaiting), 1u) << r.log;
      waited += count_of(r.log, kWaiting);
    }
    EXPECT_GE(compiled, 1u);
    std::cout << compiled << " of " << count << " runs compiled, " << waited
              << " waited for another's compile\n";
    // Every run ended while the helpers were held back: all it asked for is
    // counted, and no more than one run asks for.
    EXPECT_EQ(helper_starts() - before, per_run);

    // Let go: the copies arrive, made in "/", and no helper is left.
    const fs::path folder = kernels(base);
    const auto plain = entries(folder);
    open_gate();
    std::atomic<bool> done{false};
    std::vector<fs::path> folders;
    std::thread watch([&] {
      while (!done) {
        for (auto& f : real_helper_folders()) folders.push_back(f);
        std::this_thread::sleep_for(20ms);
      }
    });
    EXPECT_EQ(wait_for_more(folder, plain, per_run).size(), per_run);
    EXPECT_TRUE(helpers_end());
    done = true;
    watch.join();
    EXPECT_EQ(helpers_running(), 0u);
    for (const auto& f : folders) EXPECT_EQ(f, fs::path("/"));
    for (const auto& f : helper_folders()) EXPECT_EQ(f, "/");
  }
}

}  // namespace
}  // namespace lumivex::test::kernel_cache
