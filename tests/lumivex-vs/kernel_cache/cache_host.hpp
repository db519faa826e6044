// The kernel cache's host tests: child hosts (lmx_cache_run: the real core,
// the plug-in, NL4D over a few frames) run with the kernel cache in a given
// state, one after another or many at once, and the copy helpers they start.
//
// The plug-in is copied into a folder of the test's, beside a stand-in for
// the copy helper that records each start (with its working directory) and
// holds the real helper back until the test opens a gate. A child that
// exits while the gate is shut has exited before its copies could be made:
// the checks are of order, not of time, so they hold on a loaded machine.
// The test process adopts the helpers' workers, waits for every one when a
// test ends and ends any that outlive the bound.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace lumivex::test::kernel_cache {

// A cold creation takes seconds, minutes on a loaded machine.
inline constexpr auto kChildLimit = std::chrono::seconds(300);
// Niced copies on a loaded machine: only a fault reaches it.
inline constexpr auto kHelperLimit = std::chrono::minutes(10);

struct ChildRun {
  int status = -1;
  std::string log;           // the child's standard error
  double exit_seconds = -1;  // from the last frame to the end of the process
  bool compiled() const { return log.find("compiling kernels for") != std::string::npos; }
};

struct RunOptions {
  std::string mode = {};              // lmx_cache_run's MODE, or none
  std::filesystem::path plugin = {};  // none: the fixture's copy of the plug-in
  int frames = 4;
};

size_t count_of(const std::string& text, const std::string& what);

class CacheHost : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // What the stand-in does: the real helper once the gate opens (Gated),
  // the same with the first step itself held until then (SlowFirstStep).
  enum class StandIn { Gated, SlowFirstStep };
  void write_stand_in(StandIn kind) const;

  std::filesystem::path gate() const { return root_ / "go"; }
  void open_gate() const;
  void shut_gate() const;
  // Starts recorded, and the working directory each start had.
  size_t helper_starts() const;
  std::vector<std::string> helper_folders() const;
  // Running helper processes of this test, stand-ins and real ones.
  size_t helpers_running() const;
  // Waits for every adopted helper to end; false when some had to be ended.
  bool helpers_end() const;

  // The kernel folder of the cache below base.
  static std::filesystem::path kernels(const std::filesystem::path& base);
  static std::set<std::string> entries(const std::filesystem::path& folder);
  // Waits, generously, for `count` entries beyond `before`; the new ones.
  static std::set<std::string> wait_for_more(const std::filesystem::path& folder,
                                             const std::set<std::string>& before, size_t count);

  ChildRun run(const std::filesystem::path& base, const RunOptions& options = {});
  // A run that must end well; a missing device skips the test.
  bool ran_well(const ChildRun& r);

  std::filesystem::path root_;
  std::filesystem::path plugin_;  // the plug-in's copy, beside the stand-in
  std::filesystem::path real_;    // the real helper's copy the stand-in starts
  std::string missing_;           // why no device opened
};

// Stops the test after a run that did not end well; a missing device skips it.
#define LMX_RAN_WELL(r)                           \
  if (!ran_well(r)) {                             \
    if (!missing_.empty()) LMX_MISSING(missing_); \
    return;                                       \
  }

}  // namespace lumivex::test::kernel_cache
