// The on-disk kernel store returns exactly what was stored, and treats every
// damaged or foreign entry as a miss.
#include "cache/disk_cache.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <vector>

namespace lumivex::gpu::detail {
namespace {

namespace fs = std::filesystem;

class DiskCache : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep test processes running side by side out of each other's
    // entries. A process id can be reused, so leftovers under the same name are removed before the
    // directory is made.
    dir_ = fs::temp_directory_path() /
           ("lmx-disk-cache-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::vector<std::byte> payload() const {
    std::vector<std::byte> p(1000);
    // The conversion to a byte wraps modulo 256: index 0 gives 1, index 1 gives 8, index 37 gives
    // 260 - 256 = 4. The pattern repeats only every 256 bytes, so shifted or reordered data shows
    // up in a comparison.
    for (size_t i = 0; i < p.size(); ++i) p[i] = std::byte(i * 7 + 1);
    return p;
  }

  fs::path dir_;
  KernelKey key_ = disk_cache_key(Backend::Vulkan, "dev", "compiler", "source");
};

TEST_F(DiskCache, RoundTrip) {
  EXPECT_FALSE(disk_cache_load(dir_, key_).has_value());
  disk_cache_store(dir_, key_, payload());
  auto got = disk_cache_load(dir_, key_);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, payload());
}

TEST_F(DiskCache, KeyCoversBackendDeviceCompilerAndSource) {
  EXPECT_NE(key_, disk_cache_key(Backend::Cuda, "dev", "compiler", "source"));
  EXPECT_NE(key_, disk_cache_key(Backend::Vulkan, "dev2", "compiler", "source"));
  EXPECT_NE(key_, disk_cache_key(Backend::Vulkan, "dev", "compiler2", "source"));
  EXPECT_NE(key_, disk_cache_key(Backend::Vulkan, "dev", "compiler", "source2"));
}

TEST_F(DiskCache, DamagedEntriesAreMisses) {
  const std::vector<std::pair<const char*, std::function<void(const fs::path&)>>> damages = {
      {"flipped payload byte",
       [](const fs::path& p) {
         // Opening for both reading and writing keeps the existing contents; an output-only stream
         // would truncate the file and test an empty entry instead.
         std::fstream f(p, std::ios::in | std::ios::out | std::ios::binary);
         f.seekp(100);
         f.put('\x55');
       }},
      {"truncated", [](const fs::path& p) { fs::resize_file(p, fs::file_size(p) - 1); }},
      {"trailing bytes",
       [](const fs::path& p) {
         std::ofstream f(p, std::ios::app | std::ios::binary);
         f.put('x');
       }},
      {"bad magic",
       [](const fs::path& p) {
         std::fstream f(p, std::ios::in | std::ios::out | std::ios::binary);
         f.put('X');
       }},
      {"empty file", [](const fs::path& p) { fs::resize_file(p, 0); }},
  };
  for (const auto& [what, damage] : damages) {
    // Starting from a fresh entry keeps one case's damage out of the next, so a miss is due to
    // this case alone.
    disk_cache_store(dir_, key_, payload());
    damage(disk_cache_path(dir_, key_));
    EXPECT_FALSE(disk_cache_load(dir_, key_).has_value()) << what;
    // A later store replaces the damaged entry.
    disk_cache_store(dir_, key_, payload());
    EXPECT_TRUE(disk_cache_load(dir_, key_).has_value()) << what;
  }
}

TEST_F(DiskCache, EntryOfAnotherKeyIsAMiss) {
  const KernelKey other = disk_cache_key(Backend::Vulkan, "dev", "compiler", "other");
  disk_cache_store(dir_, other, payload());
  // The copied file is intact and only sits under the wrong name, so the load has to notice that
  // the contents belong to another key.
  fs::copy_file(disk_cache_path(dir_, other), disk_cache_path(dir_, key_));
  EXPECT_FALSE(disk_cache_load(dir_, key_).has_value());
}

TEST_F(DiskCache, SymlinkedEntryIsNotFollowed) {
  const KernelKey other = disk_cache_key(Backend::Vulkan, "dev", "compiler", "other");
  disk_cache_store(dir_, key_, payload());
  // The moved file is the valid entry for this very key. A load that followed the link would
  // therefore succeed, which leaves the link itself as the reason for the miss.
  fs::rename(disk_cache_path(dir_, key_), dir_ / "planted");
  fs::create_symlink(dir_ / "planted", disk_cache_path(dir_, key_));
  EXPECT_FALSE(disk_cache_load(dir_, key_).has_value());
  (void)other;
}

}  // namespace
}  // namespace lumivex::gpu::detail
