// The kernel cache's host tests: child hosts (lmx_cache_run: the real core,
// the plug-in, NL4D over a few frames) run with the kernel cache in a given
// state, one after another or many at once. Every child host runs under a
// filter of system calls that ends it, saying so, at the first attempt of
// anything in it to start a process (cache_run.cpp), so every run also shows
// that the plug-in starts none.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace lumivex::test::kernel_cache {

// A cold creation takes seconds, minutes on a loaded machine. A sanitized
// child host (scripts/test --sanitize) is several times slower: under
// ThreadSanitizer on a machine at a load of 53 one had compiled its
// kernels but not ended after 300 s.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr auto kChildLimit = std::chrono::seconds(1200);
#else
inline constexpr auto kChildLimit = std::chrono::seconds(300);
#endif

struct ChildRun {
  int status = -1;
  std::string log;                  // the child's standard error
  double exit_seconds = -1;         // from the last frame to the end of the process
  std::vector<std::string> frames;  // each frame's digest, in order
  bool compiled() const { return log.find("compiling kernels for") != std::string::npos; }
};

struct RunOptions {
  std::string mode = {};  // lmx_cache_run's MODE, or none
  int frames = 4;
};

size_t count_of(const std::string& text, const std::string& what);

class CacheHost : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The kernel folder of the cache below base.
  static std::filesystem::path kernels(const std::filesystem::path& base);
  static std::set<std::string> entries(const std::filesystem::path& folder);

  ChildRun run(const std::filesystem::path& base, const RunOptions& options = {});
  // A run that must end well, promptly after its last frame, having started
  // no process; a missing device skips the test.
  bool ran_well(const ChildRun& r);

  std::filesystem::path root_;
  std::string missing_;  // why no device opened
};

// Stops the test after a run that did not end well; a missing device skips it.
#define LMX_RAN_WELL(r)                           \
  if (!ran_well(r)) {                             \
    if (!missing_.empty()) LMX_MISSING(missing_); \
    return;                                       \
  }

}  // namespace lumivex::test::kernel_cache
