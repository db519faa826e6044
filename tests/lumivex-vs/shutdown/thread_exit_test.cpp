// A host whose exit comes from a thread other than the main one, during its
// first frame: a worker thread that calls exit() while the main thread waits
// inside the request, and a signal thread that answers SIGTERM with
// exit(128 + 15). The C library then runs no thread-local destructor of the
// main thread, so the plug-in's exit handler runs at its latest
// registration, and every static registered after that is destroyed first:
// the CPU adapter's LLVM made five at its first compile, on the driver's
// queue thread, and a cold first frame died in LLVM beneath the compile
// (SIGSEGV, twice SIGABRT) in 12 of 12 worker exits and 13 of 34 signal
// exits. Now the driver's compiler runs once when the device opens, before
// the handler registers again. Each run is a child host
// (lmx_create_and_exit), cold (every cache empty) and warm, for both filters.
// The exit ends either the ordinary way (the host's own exit handler runs)
// or early, when work outlived the handler's wait, with the plug-in's line on
// the standard error saying so: exactly one of the two. No time is asserted.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "lumivex-vs/host_fixture.hpp"
#include "lumivex-vs/shutdown/child_host.hpp"
#include "support/require.hpp"

namespace lumivex::test::shutdown {
namespace {

// A cold creation and first frame take seconds, minutes on a loaded
// machine; the exit itself is short whatever is in flight.
constexpr int kChildLimitSeconds = 600;

class ThreadExit : public CoreTest {};

std::vector<std::string> caches_in(const std::filesystem::path& dir) {
  return {"LUMIVEX_COMPILATION_CACHE=" + (dir / "kernels").string(),
          "MESA_SHADER_CACHE_DIR=" + (dir / "mesa").string(), "MESA_SHADER_CACHE_DISABLE=false"};
}

TEST_F(ThreadExit, AnExitFromAWorkerOrASignalThreadDuringTheFirstFrameExitsCleanly) {
  const std::string output = ::testing::TempDir() + "lmx_thread_exit.out";
  const std::filesystem::path base = ::testing::TempDir() + "lmx_thread_exit_caches";
  std::filesystem::remove_all(base);
  struct Case {
    const char* from;
    int status;  // what the host exits with
    int cold_ms, warm_ms;
  };
  // Cold: the first compiles (the collaborative pass's pipeline among
  // them); warm: the first stages, then the frame's end.
  const Case cases[] = {{"worker", 3, 600, 100}, {"signal", 128 + 15, 1500, 400}};
  int early = 0, runs = 0;
  for (const char* filter : {"NL4D", "NLMeans"}) {
    const std::filesystem::path warm_caches = base / (std::string(filter) + "-warm");
    const ChildRun fill = run_child({filter, "1", "1", "320", "180", "first-frame"}, output,
                                    kChildLimitSeconds, caches_in(warm_caches));
    if (fill.out.find("no accelerator from the priority list is available") != std::string::npos) {
      LMX_MISSING("no Vulkan device for the child host: " + fill.out);
      return;
    }
    ASSERT_TRUE(fill.exited && fill.status == 0) << describe(fill) << ":\n" << fill.out;
    for (const Case& c : cases) {
      for (const bool warm : {false, true}) {
        const std::filesystem::path caches =
            warm ? warm_caches : base / (std::string(filter) + "-cold");
        if (!warm) std::filesystem::remove_all(caches);
        const int ms = warm ? c.warm_ms : c.cold_ms;
        SCOPED_TRACE(std::string(filter) + (warm ? ", warm" : ", cold") + ", exit from the " +
                     c.from + " thread " + std::to_string(ms) + " ms after the request");
        const ChildRun r =
            run_child({filter, "1", "1", "320", "180", "exit-in-frame", std::to_string(ms), c.from},
                      output, kChildLimitSeconds, caches_in(caches));
        EXPECT_TRUE(r.exited && r.status == c.status) << describe(r) << ":\n" << r.out;
        // An exit while the driver sets itself up ends at once and leaves
        // the host's buffered output, as a crash beneath the driver would:
        // a cold exit reaches that window where the machine is slow (under
        // AddressSanitizer 600 ms after the request did).
        const bool setting_up =
            r.out.find("the exit began while the GPU driver was setting itself up") !=
            std::string::npos;
        if (!setting_up) {
          EXPECT_NE(r.out.find("exiting\n"), std::string::npos) << "what the host left unflushed:\n"
                                                                << r.out;
        }
        const bool ordinary = r.out.find("host exit handler ran\n") != std::string::npos;
        const std::string line = "ending the process now with status " + std::to_string(c.status);
        const bool ended_early = r.out.find(line) != std::string::npos;
        EXPECT_NE(ordinary, ended_early) << r.out;
        if (ended_early) {
          EXPECT_NE(r.out.find("\nlumivex: "), std::string::npos) << r.out;
          ++early;
        }
        ++runs;
      }
    }
  }
  std::filesystem::remove_all(base);
  // Not asserted (it depends on the machine's speed), only told.
  std::printf("%d of %d exits ended early, the plug-in saying why\n", early, runs);
}

}  // namespace
}  // namespace lumivex::test::shutdown
