// A host that exits right after a refused filter call exits cleanly. Each
// run is a child host (lmx_create_and_exit: the real core, the plug-in, one
// filter call, then the ordinary exit), so a crash at exit ends only the
// child: before every stream of a filter was checked ahead of the first one
// built, a 4x4 4:2:0 NLMeans built its luma stream, was refused on its 2x2
// chroma planes, and the process died at exit in the driver's compile
// thread. A refusal now touches no device at all: the Vulkan loader is not
// even in the child when the refusal comes. Runs several times per case, with
// the kernel cache and the driver's shader cache off, so compiles, had any
// started, would still be running at the exit.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lumivex-vs/host_fixture.hpp"
#include "lumivex-vs/shutdown/child_host.hpp"
#include "support/require.hpp"

namespace lumivex::test::shutdown {
namespace {

// A refusal takes milliseconds; minutes stay far from "for ever" on a loaded
// machine.
constexpr int kChildLimitSeconds = 120;

struct Case {
  const char* filter;
  int ss_w, ss_h, width, height;
  const char* refusal;  // a part of the host's message
  int runs;
};

class RefusedExit : public CoreTest {};

TEST_F(RefusedExit, AHostExitsCleanlyRightAfterARefusedFilter) {
  const std::string output = ::testing::TempDir() + "lmx_create_and_exit.out";
  // Chroma planes below 3x3 (NLMeans), or below NL4D's own 8x8.
  const Case cases[] = {
      {"NLMeans", 1, 1, 4, 4,
       "the chroma planes of this 4x4 4:2:0 clip are 2x2: frame dimensions 2x2 are below the "
       "supported minimum of 3x3",
       20},
      {"NLMeans", 1, 1, 4, 6, "the chroma planes of this 4x6 4:2:0 clip are 2x3", 3},
      {"NLMeans", 1, 1, 6, 4, "the chroma planes of this 6x4 4:2:0 clip are 3x2", 3},
      {"NLMeans", 1, 1, 16, 4, "the chroma planes of this 16x4 4:2:0 clip are 8x2", 3},
      {"NLMeans", 1, 0, 4, 4, "the chroma planes of this 4x4 4:2:2 clip are 2x4", 3},
      {"NLMeans", 1, 0, 4, 8, "the chroma planes of this 4x8 4:2:2 clip are 2x8", 3},
      {"NLMeans", 1, 0, 4, 16, "the chroma planes of this 4x16 4:2:2 clip are 2x16", 3},
      {"NL4D", 1, 1, 16, 8,
       "the chroma planes of this 16x8 4:2:0 clip are 8x4: frame dimensions 8x4 must be at least "
       "8x8",
       3},
      {"NL4D", 1, 1, 2, 2, "frame dimensions 2x2 must be at least 8x8", 3},
  };
  for (const Case& c : cases) {
    for (const bool keep_core : {false, true}) {
      const std::string what = std::string(c.filter) + " " + std::to_string(c.width) + "x" +
                               std::to_string(c.height) + (c.ss_h == 1 ? " 4:2:0" : " 4:2:2") +
                               (keep_core ? ", core kept" : "");
      SCOPED_TRACE(what);
      std::vector<std::string> arguments = {c.filter, std::to_string(c.ss_w),
                                            std::to_string(c.ss_h), std::to_string(c.width),
                                            std::to_string(c.height)};
      if (keep_core) arguments.emplace_back("keep-core");
      for (int i = 0; i < (keep_core ? 1 : c.runs); ++i) {
        const ChildRun r = run_child(arguments, output, kChildLimitSeconds);
        ASSERT_TRUE(r.exited && r.status == 0) << describe(r) << " in run " << i + 1 << ":\n"
                                               << r.out;
        ASSERT_NE(r.out.find(c.refusal), std::string::npos) << r.out;
        // Refused before any device work: no driver in the process at all.
        EXPECT_NE(r.out.find("vulkan not loaded"), std::string::npos) << r.out;
      }
    }
  }
}

}  // namespace
}  // namespace lumivex::test::shutdown
