// NL4D on a device that cannot run its eight-lane groups (the CPU adapter
// narrowed to subgroups of four lanes): the script is refused with the whole
// chain of the error, down to the device's subgroups, not only the kernel
// that could not be prepared. NLMeans, whose windows take eight-lane groups
// only where the device runs them, builds them in the tile shape there and
// returns its frames.
#include <gtest/gtest.h>

#include <string>

#include "lumivex-vs/host_fixture.hpp"
#include "lumivex-vs/test_clip.hpp"

namespace lumivex::test::filters {
namespace {

using NarrowSubgroups = HostTest;

TEST_F(NarrowSubgroups, TheRefusalCarriesItsCauses) {
  VSNode* source = make_clip(core(), yuv(8, 1, 1));
  ASSERT_NE(source, nullptr);
  auto node =
      call_filter(core(), plugin(), "NL4D", source, {{"channel_mode", std::string("luma")}});
  ASSERT_FALSE(node.has_value()) << "NL4D was built on subgroups of four lanes";
  if (node.error().find("no accelerator from the priority list is available") !=
      std::string::npos) {
    LMX_MISSING(node.error());
  }
  const std::string& text = node.error();
  EXPECT_TRUE(text.starts_with("Error in Filter::create() of NL4D: ")) << text;
  // The kernel goes unnamed: its name is the debug log's.
  EXPECT_NE(text.find("could not prepare a kernel: a kernel needs subgroups of a multiple of 8 "
                      "lanes"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("collab_"), std::string::npos) << text;
}

TEST_F(NarrowSubgroups, NLMeansFallsBackToTheTileShape) {
  VSNode* source = make_clip(core(), yuv(8, 1, 1));
  ASSERT_NE(source, nullptr);
  LMX_CREATE_OR_SKIP(node, call_filter(core(), plugin(), "NLMeans", source,
                                       {{"variant", std::string("fast")},
                                        {"strength", 15.0},
                                        {"temporal_radius", int64_t{1}}}));
  auto frame = read_frame(api(), *node, 1);
  api()->freeNode(*node);
  ASSERT_TRUE(frame.has_value()) << frame.error();
  EXPECT_FALSE(frame->planes.empty());
}

}  // namespace
}  // namespace lumivex::test::filters
