// A host that makes filters and asks for no frame (`vspipe --info`, an editor
// reloading a script) exits as promptly as one that asked: nothing its
// filters set going still compiles in the driver when they are dropped. On
// the CPU adapter the driver compiles each pipeline on its queue, and a
// compile cannot be stopped: a filter dropped while one ran held its host's
// exit for it, 6 to 24 s with the driver's shader cache empty or off. Nor is
// a large kernel's pipeline in the making: those begin at a stream's first
// launch, and a drop that found them begun waited for them (0.9 to 2.2 s
// after NL4D's creation). Each run is a child host (lmx_create_and_exit)
// with every cache off, so the compiles take the driver longest; a stream
// dropped while the driver still compiles or makes a pipeline says so in a
// debug event, which this test reads rather than timing the exit, so it
// holds on a loaded machine.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lumivex-vs/host_fixture.hpp"
#include "lumivex-vs/shutdown/child_host.hpp"
#include "support/require.hpp"

namespace lumivex::test::shutdown {
namespace {

// Creation compiles every kernel with every cache off: seconds, minutes on a
// loaded machine.
constexpr int kChildLimitSeconds = 600;

constexpr char kDropWaits[] = "a stream is dropped while the driver still compiles kernels";
constexpr char kDropWaitsForPipeline[] =
    "a stream is dropped while the driver still makes a pipeline";

class NoFrameExit : public CoreTest {};

TEST_F(NoFrameExit, FiltersMadeWithoutAFrameLeaveTheExitNothingToWaitFor) {
  const std::string output = ::testing::TempDir() + "lmx_no_frame_exit.out";
  const struct {
    const char* filter;
    const char* width;
    const char* height;
  } cases[] = {
      {"NL4D", "320", "180"},
      {"NLMeans", "320", "180"},
  };
  for (const auto& c : cases) {
    for (const bool keep_core : {false, true}) {
      SCOPED_TRACE(std::string(c.filter) + (keep_core ? ", core kept" : ""));
      std::vector<std::string> arguments = {c.filter, "1", "1", c.width, c.height};
      if (keep_core) arguments.emplace_back("keep-core");
      const ChildRun r = run_child(arguments, output, kChildLimitSeconds,
                                   {"SPDLOG_LEVEL=lumivex_core::kernels=debug,warn"});
      if (r.out.find("no accelerator from the priority list is available") != std::string::npos) {
        LMX_MISSING("no Vulkan device for the child host: " + r.out);
        return;
      }
      ASSERT_TRUE(r.exited && r.status == 0) << describe(r) << ":\n" << r.out;
      ASSERT_NE(r.out.find("filter\n"), std::string::npos) << r.out;
      EXPECT_EQ(r.out.find(kDropWaits), std::string::npos) << r.out;
      EXPECT_EQ(r.out.find(kDropWaitsForPipeline), std::string::npos) << r.out;
    }
  }
}

}  // namespace
}  // namespace lumivex::test::shutdown
