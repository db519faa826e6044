// A host that exits while its first frame is still being made, without
// freeing its core (a script interrupted during its first frame), exits
// cleanly: with the status it asked for and what it printed, never by a
// signal, and soon. The host's worker thread is then inside the filter and
// the driver still compiles or runs what the filter queued (on the CPU
// adapter it compiles each pipeline on its queue); an exit that went on to
// destroy the driver's compiler beneath that compile died in it (SIGSEGV, or
// LLVM's own abort) in 9 of 24 such exits, 10 of 10 cold at 600 ms. Each run
// is a child host (lmx_create_and_exit) that asks for frame 0, sleeps, and
// calls exit() or returns from main, at moments from just after the request
// to well into the frame, with every cache empty and with both caches warm,
// for both filters; and in the middle of a clip, frames asked for ahead. No
// time is asserted: a run is bounded only as a hang.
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

// The status the child exits with in a frame (create_and_exit.cpp).
constexpr int kInFrameStatus = 3;

class FrameExit : public CoreTest {};

// The caches of one run: empty, or filled by a run that made a frame.
std::vector<std::string> caches_in(const std::filesystem::path& dir) {
  return {"LUMIVEX_COMPILATION_CACHE=" + (dir / "kernels").string(),
          "MESA_SHADER_CACHE_DIR=" + (dir / "mesa").string(), "MESA_SHADER_CACHE_DISABLE=false"};
}

TEST_F(FrameExit, AHostExitingDuringItsFirstFrameExitsCleanly) {
  const std::string output = ::testing::TempDir() + "lmx_frame_exit.out";
  const std::filesystem::path base = ::testing::TempDir() + "lmx_frame_exit_caches";
  std::filesystem::remove_all(base);
  // Milliseconds after the request: the first stages, the collaborative
  // pass's pipeline and compiles, the frame's end. Warm, the first stages
  // come twice: a frame refused there by the closing exit returns through
  // the plug-in while the exit waits.
  const std::vector<int> cold_moments = {100, 600, 2000};
  const std::vector<int> warm_moments = {100, 250, 600, 2000};
  int in_flight = 0;
  int runs = 0;
  for (const char* filter : {"NL4D", "NLMeans"}) {
    for (const bool warm : {false, true}) {
      const std::filesystem::path caches = base / (std::string(filter) + (warm ? "-warm" : ""));
      if (warm) {
        const ChildRun fill = run_child({filter, "1", "1", "320", "180", "first-frame"}, output,
                                        kChildLimitSeconds, caches_in(caches));
        if (fill.out.find("no accelerator from the priority list is available") !=
            std::string::npos) {
          LMX_MISSING("no Vulkan device for the child host: " + fill.out);
          return;
        }
        ASSERT_TRUE(fill.exited && fill.status == 0) << describe(fill) << ":\n" << fill.out;
        ASSERT_NE(fill.out.find("frame made"), std::string::npos) << fill.out;
      }
      const std::vector<int>& moments = warm ? warm_moments : cold_moments;
      for (size_t i = 0; i < moments.size(); ++i) {
        // Every cache empty for each cold run.
        if (!warm) std::filesystem::remove_all(caches);
        const bool exits = i % 2 == 0;  // else it returns from main
        SCOPED_TRACE(std::string(filter) + (warm ? ", warm" : ", cold") + ", " +
                     (exits ? "exit() " : "return ") + std::to_string(moments[i]) +
                     " ms after the request");
        const ChildRun r =
            run_child({filter, "1", "1", "320", "180", exits ? "exit-in-frame" : "return-in-frame",
                       std::to_string(moments[i])},
                      output, kChildLimitSeconds, caches_in(caches));
        if (r.out.find("no accelerator from the priority list is available") != std::string::npos) {
          LMX_MISSING("no Vulkan device for the child host: " + r.out);
          return;
        }
        EXPECT_TRUE(r.exited && r.status == kInFrameStatus) << describe(r) << ":\n" << r.out;
        EXPECT_NE(r.out.find("filter\n"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("exiting\n"), std::string::npos) << "what the host left unflushed";
        // The ordinary way (the host's own exit handler runs), or ended
        // early with the plug-in's line saying why: one of the two.
        const bool ordinary = r.out.find("host exit handler ran\n") != std::string::npos;
        const bool early = r.out.find("\nlumivex: ") != std::string::npos &&
                           r.out.find("ending the process now with status 3") != std::string::npos;
        EXPECT_NE(ordinary, early) << r.out;
        if (r.out.find("frame in flight") != std::string::npos) ++in_flight;
        ++runs;
      }
    }
  }
  std::filesystem::remove_all(base);
  // Not asserted (it depends on the machine's speed), only told.
  std::printf("%d of %d exits came with the frame still in flight\n", in_flight, runs);
}

// Mid-stream: frames 0 to 3 of a 12-frame clip read, the other eight asked
// for at once, then the exit, from just after the requests to well into
// them; each filter's first run with its caches empty, the later ones warm.
TEST_F(FrameExit, AHostExitingMidStreamExitsCleanly) {
  const std::string output = ::testing::TempDir() + "lmx_mid_stream_exit.out";
  const std::filesystem::path base = ::testing::TempDir() + "lmx_mid_stream_exit_caches";
  const std::vector<int> moments = {10, 60, 250};
  int in_flight = 0;
  int runs = 0;
  std::filesystem::remove_all(base);
  for (const char* filter : {"NL4D", "NLMeans"}) {
    for (size_t i = 0; i < moments.size(); ++i) {
      const bool exits = i % 2 == 0;  // else it returns from main
      SCOPED_TRACE(std::string(filter) + ", " + (exits ? "exit() " : "return ") +
                   std::to_string(moments[i]) + " ms after the requests");
      const ChildRun r =
          run_child({filter, "1", "1", "320", "180",
                     exits ? "exit-mid-stream" : "return-mid-stream", std::to_string(moments[i])},
                    output, kChildLimitSeconds, caches_in(base / filter));
      if (r.out.find("no accelerator from the priority list is available") != std::string::npos) {
        LMX_MISSING("no Vulkan device for the child host: " + r.out);
        return;
      }
      EXPECT_TRUE(r.exited && r.status == kInFrameStatus) << describe(r) << ":\n" << r.out;
      EXPECT_NE(r.out.find("exiting\n"), std::string::npos) << "what the host left unflushed";
      if (r.out.find("frame in flight") != std::string::npos) ++in_flight;
      ++runs;
    }
  }
  std::filesystem::remove_all(base);
  // Not asserted (it depends on the machine's speed), only told.
  std::printf("%d of %d exits came with a frame still in flight\n", in_flight, runs);
}

}  // namespace
}  // namespace lumivex::test::shutdown
