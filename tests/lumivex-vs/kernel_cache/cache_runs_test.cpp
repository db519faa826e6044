// Runs started together on one empty kernel cache, as chunked encoders start
// them: every run serves its frames, some run compiles, each run that waits
// for another's compile says so once, and a run after them compiles
// nothing. None of them starts a process (cache_host.hpp). Each run is a
// child host.
#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "lumivex-vs/kernel_cache/cache_host.hpp"
#include "support/require.hpp"

namespace lumivex::test::kernel_cache {
namespace {

namespace fs = std::filesystem;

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
};

TEST_F(CacheRuns, ManyRunsAtOnceShareTheCacheAndStartNoProcess) {
  // How many at once, as the build says (fewer in a sanitized build).
  constexpr size_t kAtOnce[] = {LMX_RUNS_AT_ONCE};
  for (const size_t count : kAtOnce) {
    SCOPED_TRACE(std::to_string(count) + " runs at once");
    const fs::path base = root_ / "caches" / std::to_string(count);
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
    const ChildRun after = run(base, {.frames = 3});
    LMX_RAN_WELL(after)
    EXPECT_FALSE(after.compiled()) << after.log;
  }
}

}  // namespace
}  // namespace lumivex::test::kernel_cache
