// The on-disk kernel store returns exactly what was stored, and treats every
// damaged or foreign entry as a miss; it neither reads nor writes through
// anything another user could have planted.
#include "cache/disk_cache.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "support/file_tree.hpp"

namespace lumivex::gpu::cache {
namespace {

namespace fs = std::filesystem;

class DiskCache : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("lmx-disk-cache-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::vector<std::byte> payload() const {
    std::vector<std::byte> p(1000);
    for (size_t i = 0; i < p.size(); ++i) p[i] = std::byte(i * 7 + 1);
    return p;
  }

  // Another kernel's code, planted with a valid header for key_.
  std::vector<std::byte> foreign() const { return std::vector<std::byte>(512, std::byte{0x5a}); }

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
    disk_cache_store(dir_, key_, payload());
    damage(disk_cache_path(dir_, key_));
    EXPECT_FALSE(disk_cache_load(dir_, key_).has_value()) << what;
    // A later store replaces the damaged entry.
    disk_cache_store(dir_, key_, payload());
    EXPECT_TRUE(disk_cache_load(dir_, key_).has_value()) << what;
  }
}

// An entry of one byte more than the largest payload, whole and valid in
// every other respect, is a miss: its file is refused by its size before
// anything of it is read.
TEST_F(DiskCache, AnEntryBeyondTheLargestPayloadIsAMiss) {
  const std::vector<std::byte> large(kMaxPayload + 1, std::byte{0x33});
  ASSERT_TRUE(disk_cache_store(dir_, key_, large));
  ASSERT_EQ(fs::file_size(disk_cache_path(dir_, key_)), 40 + kMaxPayload + 1);
  EXPECT_FALSE(disk_cache_load(dir_, key_).has_value());
}

// Each row plants something in the cache directory ("cache", the build tag's
// directory) or makes part of it point outside ("outside" holds a valid
// entry for the key with foreign code). Then a load must not return the
// foreign code, a store must leave the watched directory exactly as it was,
// and what another user could have made is reported.
TEST_F(DiskCache, HostileLayoutsLoadNothingForeignAndWriteNothingOutside) {
  struct Row {
    const char* name;
    std::function<void(const fs::path& cache, const fs::path& outside)> plant;
    const char* watched;   // "outside", "cache" or "cache/kernels": must stay unchanged
    bool store_replaces;   // a store puts our own entry in place of the planted one
    bool reported = true;  // the observer hears of it
    bool needs_root = false;
  };
  const auto entry_at = [this](const fs::path& cache) { return disk_cache_path(cache, key_); };
  const auto copy_foreign = [entry_at](const fs::path& cache, const fs::path& outside) {
    fs::create_directories(cache / "kernels");
    fs::copy_file(entry_at(outside), entry_at(cache));
  };
  const Row rows[] = {
      {"tag directory is a link",
       [](const fs::path& cache, const fs::path& outside) {
         fs::remove_all(cache);
         fs::create_directory_symlink(outside, cache);
       },
       "outside", false},
      {"kernels is a link",
       [](const fs::path& cache, const fs::path& outside) {
         fs::create_directory_symlink(outside / "kernels", cache / "kernels");
       },
       "outside", false},
      {"entry is a link",
       [entry_at](const fs::path& cache, const fs::path& outside) {
         fs::create_directories(cache / "kernels");
         fs::create_symlink(entry_at(outside), entry_at(cache));
       },
       "outside", true},
      {"entry writable by the group",
       [entry_at, copy_foreign](const fs::path& cache, const fs::path& outside) {
         copy_foreign(cache, outside);
         ::chmod(entry_at(cache).c_str(), 0664);
       },
       "outside", true},
      {"entry of another user",
       [entry_at, copy_foreign](const fs::path& cache, const fs::path& outside) {
         copy_foreign(cache, outside);
         ASSERT_TRUE(test::give_to_other_user(entry_at(cache)));
       },
       "outside", true, true, true},
      {"kernels writable by others",
       [copy_foreign](const fs::path& cache, const fs::path& outside) {
         copy_foreign(cache, outside);
         ::chmod((cache / "kernels").c_str(), 0777);
       },
       "cache/kernels", false},
      {"kernels of another user",
       [copy_foreign](const fs::path& cache, const fs::path& outside) {
         copy_foreign(cache, outside);
         ASSERT_TRUE(test::give_to_other_user(cache / "kernels"));
       },
       "cache/kernels", false, true, true},
      {"tag directory writable by the group",
       [copy_foreign](const fs::path& cache, const fs::path& outside) {
         copy_foreign(cache, outside);
         ::chmod(cache.c_str(), 0770);
       },
       "cache", false},
      {"tag directory of another user",
       [copy_foreign](const fs::path& cache, const fs::path& outside) {
         copy_foreign(cache, outside);
         ASSERT_TRUE(test::give_to_other_user(cache));
       },
       "cache", false, true, true},
      // Ours in every respect but copied from another key's file: its checksum
      // is valid, its key is not the one asked for.
      {"another key's entry under this key's name",
       [this, entry_at](const fs::path& cache, const fs::path&) {
         const KernelKey other = disk_cache_key(Backend::Vulkan, "dev", "compiler", "other");
         disk_cache_store(cache, other, foreign());
         fs::copy_file(disk_cache_path(cache, other), entry_at(cache));
       },
       "outside", true, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // CI runs as root; elsewhere another user's files cannot be made.
    if (row.needs_root && ::geteuid() != 0) continue;
    const fs::path root = dir_ / "row";
    const fs::path cache = root / "cache";
    const fs::path outside = root / "outside";
    fs::create_directories(cache);
    fs::create_directories(outside);
    disk_cache_store(outside, key_, foreign());
    ASSERT_EQ(disk_cache_load(outside, key_), foreign());
    row.plant(cache, outside);
    if (::testing::Test::HasFatalFailure()) return;

    const fs::path watched = root / row.watched;
    const auto before = test::snapshot_tree(watched);
    const auto outside_before = test::snapshot_tree(outside);
    std::vector<std::string> reports;
    const UntrustedCacheObserver observe = [&](const Error& e) { reports.push_back(e.chain()); };

    const auto loads = [&] {
      const auto got = disk_cache_load(cache, key_, kKernelFolder, observe);
      return !got ? "nothing" : *got == payload() ? "ours" : *got == foreign() ? "foreign" : "?";
    };
    EXPECT_STREQ(loads(), "nothing");
    disk_cache_store(cache, key_, payload(), kKernelFolder, observe);
    if (row.store_replaces) {
      EXPECT_STREQ(loads(), "ours");
    } else {
      EXPECT_STREQ(loads(), "nothing");
      EXPECT_EQ(test::snapshot_tree(watched), before);
    }
    EXPECT_EQ(test::snapshot_tree(outside), outside_before);
    EXPECT_EQ(!reports.empty(), row.reported) << (reports.empty() ? "" : reports.front());
    fs::remove_all(root);
  }
}

}  // namespace
}  // namespace lumivex::gpu::cache
