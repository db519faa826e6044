// What a script sees of the plug-in before it calls anything: exactly two
// functions in "lmx", with their argument strings and return types.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "lumivex-vs/host_fixture.hpp"

namespace lumivex::test::filters {
namespace {

class RegistrationTest : public HostTest {};

// The test compares this text whole, so the order of the arguments, each ":opt" and the final
// semicolon all count. The adjacent literals join with nothing between them, so each piece has to
// end in its own semicolon.
constexpr char kNlmeansArgs[] =
    "clip:vnode;strength:float:opt;variant:data:opt;preset:data:opt;prefilter:data:opt;"
    "channel_mode:data:opt;luma_strength:float:opt;chroma_strength:float:opt;device:data:opt;"
    "accelerators:data:opt;search_radius:int:opt;patch_radius:int:opt;temporal_radius:int:opt;"
    "sigma:float:opt;sigma_scale:float:opt;motion_compensation:int:opt;";

// Only clip lacks ":opt", so a script may call NL4D with a clip alone.
constexpr char kNl4dArgs[] =
    "clip:vnode;preset:data:opt;channel_mode:data:opt;luma_strength:float:opt;"
    "chroma_strength:float:opt;luma_lambda_ht:float:opt;chroma_lambda_ht:float:opt;"
    "device:data:opt;accelerators:data:opt;temporal_radius:int:opt;sigma:float:opt;"
    "sigma_scale:float:opt;lambda_ht:float:opt;lambda_ht_scale:float:opt;spatial_radius:int:opt;"
    "refine:int:opt;noise_map:int:opt;flat_boost:float:opt;chroma_flat_boost:float:opt;"
    "shadow_soften:float:opt;flat_texture_cut:float:opt;pooled_threshold:int:opt;";

TEST_F(RegistrationTest, TwoFunctionsWithTheirArgumentStrings) {
  // Keyed by function name, with the argument string first and the return type second, so the
  // order in which the host lists the functions does not matter.
  std::map<std::string, std::pair<std::string, std::string>> found;
  // A null function asks for the first one, and passing the last one back asks for the next, until
  // null ends the walk.
  for (VSPluginFunction* f = api()->getNextPluginFunction(nullptr, plugin()); f != nullptr;
       f = api()->getNextPluginFunction(f, plugin())) {
    found[api()->getPluginFunctionName(f)] = {api()->getPluginFunctionArguments(f),
                                              api()->getPluginFunctionReturnType(f)};
  }
  // With the size fixed at two, finding both names below rules out any other name. These are
  // ASSERTs because operator[] further down would insert an empty entry for a missing name.
  ASSERT_EQ(found.size(), 2u);
  ASSERT_TRUE(found.contains("NLMeans"));
  ASSERT_TRUE(found.contains("NL4D"));
  EXPECT_EQ(found["NLMeans"].first, kNlmeansArgs);
  EXPECT_EQ(found["NLMeans"].second, "clip:vnode;");
  EXPECT_EQ(found["NL4D"].first, kNl4dArgs);
  EXPECT_EQ(found["NL4D"].second, "clip:vnode;");
}

}  // namespace
}  // namespace lumivex::test::filters
