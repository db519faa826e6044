// Footage as users have it: at 1920x1080 4:2:0 and 4:4:4 and at 3840x2160
// 4:2:0, NL4D builds with every preset and channel mode, and NLMeans builds
// with "veryslow" at 3840x2160. Their rings and accumulators pass the CPU
// adapter's 128 MiB binding range, so their streams reach their buffers by
// address. Each filter is built (every buffer allocated and cleared, every
// kernel prepared) and released before the next, without frames: the CPU
// adapter takes minutes over a 2160p window, and the same streams under a
// forced small range are run and compared with their bound form in
// tests/lumivex-core/streams. What no form reaches is refused with what to change. At
// 2160p the luma and the chroma stream are built by
// channel_mode "luma" and "chroma" one after the other rather than together
// by "lumachroma": the same streams, at the larger one's memory (about 3 GB
// for "veryslow") instead of both at once.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lumivex-vs/host_fixture.hpp"
#include "test_clip.hpp"

namespace lumivex::test::host {
namespace {

using namespace std::string_literals;

struct Size {
  const char* name;
  int width, height;
  int ss_w, ss_h;
};

class SizesTest : public HostTest {
 protected:
  // Builds and releases one filter; the host's text when it is refused.
  std::string build(const char* function, const Size& size, const Args& args) {
    ClipSpec clip = yuv(8, size.ss_w, size.ss_h);
    clip.width = size.width;
    clip.height = size.height;
    clip.frames = 30;
    VSNode* source = make_clip(core(), clip);
    if (source == nullptr) return "the test could not make its clip";
    // The limits these cases cross are the CPU adapter's: a GPU binds and
    // allocates far more, so the cases ask for the CPU adapter by name.
    Args on_cpu = args;
    on_cpu.push_back({"device", "cpu"s});
    on_cpu.push_back({"accelerators", "vulkan"s});
    auto node = call_filter(core(), plugin(), function, source, on_cpu);
    if (!node) return node.error();
    api()->freeNode(*node);
    return "";
  }
};

bool device_missing(const std::string& error) {
  return error.find("no accelerator from the priority list is available") != std::string::npos;
}

TEST_F(SizesTest, Nl4dBuildsWithEveryPresetAndChannelModeAt1080pAnd2160p) {
  struct Case {
    Size size;
    std::vector<const char*> modes;
  };
  const Case cases[] = {{{"1920x1080 4:2:0", 1920, 1080, 1, 1}, {"lumachroma"}},
                        {{"1920x1080 4:4:4", 1920, 1080, 0, 0}, {"lumachroma", "yuv"}},
                        {{"3840x2160 4:2:0", 3840, 2160, 1, 1}, {"luma", "chroma"}}};
  for (const Case& c : cases) {
    const Size& size = c.size;
    for (const char* preset : {"veryfast", "fast", "base", "slow", "veryslow"}) {
      for (const char* mode : c.modes) {
        SCOPED_TRACE(std::string(size.name) + " preset=" + preset + " channel_mode=" + mode);
        const std::string error = build(
            "NL4D", size, {{"preset", std::string(preset)}, {"channel_mode", std::string(mode)}});
        if (device_missing(error)) LMX_MISSING(error);
        EXPECT_EQ(error, "");
      }
    }
  }
}

TEST_F(SizesTest, NlmeansVeryslowBuildsAt2160p) {
  const std::string error =
      build("NLMeans", {"3840x2160 4:2:0", 3840, 2160, 1, 1}, {{"preset", "veryslow"s}});
  if (device_missing(error)) LMX_MISSING(error);
  EXPECT_EQ(error, "");
}

// One buffer past the device's largest allocation (2 GiB on the CPU adapter)
// is refused before anything is allocated, with the clip's size and what to
// change.
TEST_F(SizesTest, AccumulatorsNoFormReachesAreRefusedWithWhatToChange) {
  const std::string error = build("NL4D", {"3840x2160 4:4:4", 3840, 2160, 0, 0},
                                  {{"preset", "veryslow"s}, {"channel_mode", "yuv"s}});
  if (device_missing(error)) LMX_MISSING(error);
  for (const char* part :
       {"Error in Filter::create() of NL4D: a clip of 3840x2160 needs 2256076800 bytes in one "
        "buffer for the accumulators of 17 frames with four values per pixel, more than ",
        "; use a lower temporal_radius or a faster preset, or channel_mode=\"lumachroma\" "
        "instead of \"yuv\""}) {
    EXPECT_NE(error.find(part), std::string::npos) << error;
  }
}

}  // namespace
}  // namespace lumivex::test::host
