// Without any GPU driver the plug-in still loads, and creating a filter
// fails with the host's creation error naming the missing accelerator,
// instead of crashing the host or printing outside the log.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "lumivex-vs/host_fixture.hpp"
#include "lumivex-vs/test_clip.hpp"

namespace lumivex::test::no_driver {
namespace {

using namespace std::string_literals;

class NoDriverTest : public HostTest {};

TEST_F(NoDriverTest, FilterCreationFailsWithAMessage) {
  ASSERT_NE(std::getenv("LMX_HIDE_LIBRARIES"), nullptr)
      << "run through ctest, which preloads the driver-hiding shim";
  ClipSpec spec = yuv(8, 1, 1);
  spec.width = 16;
  spec.height = 16;
  spec.frames = 2;
  const Args args = {{"variant", "fast"s}, {"temporal_radius", int64_t{0}}, {"strength", 8.0}};
  auto node = call_filter(core(), plugin(), "NLMeans", make_clip(core(), spec), args);
  ASSERT_FALSE(node) << "a filter was created without any GPU driver";
  EXPECT_EQ(node.error().rfind("Error in Filter::create() of NLMeans: ", 0), 0u) << node.error();
  EXPECT_NE(node.error().find("no accelerator"), std::string::npos) << node.error();
}

}  // namespace
}  // namespace lumivex::test::no_driver
