// A host's runs with the kernel cache in each state: empty, then warm for the
// runs that follow; a folder the process may not write; writes that fail as
// on a full disk. Each run serves its frames and ends promptly after its
// last one, and a cache that cannot be written is told once. Each run is a
// child host (cache_host.hpp).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "lumivex-vs/kernel_cache/cache_host.hpp"
#include "support/require.hpp"

namespace lumivex::test::kernel_cache {
namespace {

namespace fs = std::filesystem;

constexpr char kCannotStore[] = "cannot store a file in the kernel cache";

using CacheExit = CacheHost;

TEST_F(CacheExit, ThreeRunsInARowReachAWarmCache) {
  const fs::path base = root_ / "caches" / "rows";
  const ChildRun first = run(base);
  LMX_RAN_WELL(first)
  EXPECT_TRUE(first.compiled()) << first.log;
  EXPECT_FALSE(entries(kernels(base)).empty());
  const ChildRun second = run(base);
  const ChildRun third = run(base);
  LMX_RAN_WELL(second)
  LMX_RAN_WELL(third)
  EXPECT_FALSE(second.compiled()) << second.log;
  EXPECT_FALSE(third.compiled()) << third.log;
  EXPECT_EQ(count_of(second.log + third.log, kCannotStore), 0u);
}

// The kernel folder closed to writes, its entries gone: the run compiles,
// says once that it cannot store, naming the folder, and serves its frames.
TEST_F(CacheExit, AFolderThatCannotBeWrittenIsToldOnce) {
  const fs::path base = root_ / "caches" / "read-only";
  const ChildRun cold = run(base);
  LMX_RAN_WELL(cold)
  const fs::path folder = kernels(base);
  ASSERT_FALSE(folder.empty());
  for (const auto& e : entries(folder)) fs::remove(folder / e);
  fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec, fs::perm_options::replace);
  const ChildRun read_only = run(base, {.mode = "as-user"});
  fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace);
  LMX_RAN_WELL(read_only)
  EXPECT_TRUE(read_only.compiled()) << read_only.log;
  EXPECT_EQ(count_of(read_only.log, kCannotStore), 1u) << read_only.log;
  EXPECT_NE(read_only.log.find(folder.string()), std::string::npos) << read_only.log;
  EXPECT_TRUE(entries(folder).empty());
}

TEST_F(CacheExit, FailingWritesAreToldOnce) {
  const fs::path base = root_ / "caches" / "full";
  const ChildRun full = run(base, {.mode = "no-room"});
  LMX_RAN_WELL(full)
  EXPECT_TRUE(full.compiled());
  EXPECT_EQ(count_of(full.log, kCannotStore), 1u) << full.log;
}

}  // namespace
}  // namespace lumivex::test::kernel_cache
