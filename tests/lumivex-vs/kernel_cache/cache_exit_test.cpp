// A host's runs with the kernel cache in each state: empty, then warm for the
// runs that follow; a folder the process may not write; writes that fail as
// on a full disk; the largest kernel's entry damaged. Each run serves
// its frames and ends promptly after its last one, and a cache that cannot
// be written is told once. Each run is a child host (cache_host.hpp).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "lumivex-vs/kernel_cache/cache_host.hpp"
#include "support/require.hpp"

namespace lumivex::test::kernel_cache {
namespace {

namespace fs = std::filesystem;

constexpr char kCannotStore[] = "cannot store a file in the kernel cache";
// A refused entry is a warning (message type 2) in the host's log, naming
// the kernel.
constexpr char kDamaged[] = "log|2|lumivex: the kernel cache entry of kernel ";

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
  // Every kernel's own entry loads as it was stored.
  EXPECT_EQ(count_of(second.log + third.log, kDamaged), 0u) << second.log << third.log;
  EXPECT_EQ(second.frames, first.frames);
  EXPECT_EQ(third.frames, first.frames);
}

std::vector<char> file_bytes(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}

void put_bytes(const fs::path& p, const std::vector<char>& bytes) {
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The largest kernel's entry (NL4D's collaborative kernel) damaged as a
// disk or a copy leaves it: bits flipped, the file cut short, its tail
// zeroed, and another kernel's entry put in its place, whole and with a
// valid checksum over that kernel's code. The run that meets each refuses
// it, says so once in the host's log as a warning naming the kernel, builds
// the kernel again and replaces the entry, and gives the frames of a run
// that never met it; the next run meets nothing.
TEST_F(CacheExit, EachDamagedEntryIsOneWarningAndTheRightFrames) {
  const fs::path base = root_ / "caches" / "damaged";
  const ChildRun clean = run(base);
  LMX_RAN_WELL(clean)
  ASSERT_EQ(clean.frames.size(), 4u);
  const fs::path folder = kernels(base);
  std::vector<std::pair<uintmax_t, fs::path>> sizes;
  for (const auto& e : entries(folder)) sizes.emplace_back(fs::file_size(folder / e), folder / e);
  ASSERT_GE(sizes.size(), 2u);
  std::ranges::sort(sizes);
  const fs::path largest = sizes.back().second;
  const std::vector<char> own = file_bytes(largest);
  const std::vector<char> other = file_bytes(sizes.front().second);
  const struct {
    const char* name;
    std::function<std::vector<char>(std::vector<char>)> damage;
  } cases[] = {
      {"three flipped bits",
       [](std::vector<char> b) {
         for (size_t k = 1; k <= 3; ++k) b[b.size() * k / 4] ^= static_cast<char>(1 << k);
         return b;
       }},
      {"cut short",
       [](std::vector<char> b) {
         b.resize(b.size() * 2 / 3);
         return b;
       }},
      {"a zero-filled tail",
       [](std::vector<char> b) {
         std::fill(b.begin() + static_cast<std::ptrdiff_t>(b.size() / 2), b.end(), 0);
         return b;
       }},
      {"another kernel's entry", [&](std::vector<char>) { return other; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    put_bytes(largest, c.damage(own));
    const ChildRun met = run(base);
    LMX_RAN_WELL(met)
    EXPECT_EQ(met.frames, clean.frames);
    EXPECT_EQ(count_of(met.log, kDamaged), 1u) << met.log;
    EXPECT_NE(met.log.find(std::string(kDamaged) + "collab_fused"), std::string::npos) << met.log;
    EXPECT_NE(met.log.find("so the kernel was built again"), std::string::npos) << met.log;
    EXPECT_NE(met.log.find(largest.filename().string()), std::string::npos) << met.log;
    // Replaced by the kernel as the compiler makes it.
    EXPECT_TRUE(file_bytes(largest) == own);
  }
  const ChildRun next = run(base);
  LMX_RAN_WELL(next)
  EXPECT_EQ(next.frames, clean.frames);
  EXPECT_EQ(count_of(next.log, kDamaged), 0u) << next.log;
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
