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
//
// Each size and preset is a case of its own, so the 2160p ones run as CTest
// entries of their own (see CMakeLists.txt): the C library keeps the heap a
// freed 2160p filter used for later allocations rather than returning it, so
// one process building them all held the sum of the largest ones.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "lumivex-vs/host_fixture.hpp"
#include "lumivex-vs/test_clip.hpp"

namespace lumivex::test::filters {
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

constexpr Size k1080p420{"1920x1080 4:2:0", 1920, 1080, 1, 1};
constexpr Size k1080p444{"1920x1080 4:4:4", 1920, 1080, 0, 0};
constexpr Size k2160p420{"3840x2160 4:2:0", 3840, 2160, 1, 1};

struct Nl4dCase {
  const char* id;  // the case's name in --gtest_filter
  Size size;
  const char* preset;
  std::vector<const char*> modes;  // built one after the other
  friend void PrintTo(const Nl4dCase& c, std::ostream* os) {
    *os << c.size.name << " " << c.preset;
  }
};

class Nl4dSizesTest : public SizesTest, public testing::WithParamInterface<Nl4dCase> {};

TEST_P(Nl4dSizesTest, BuildsWithEachChannelMode) {
  const Nl4dCase& c = GetParam();
  for (const char* mode : c.modes) {
    SCOPED_TRACE(std::string(c.size.name) + " preset=" + c.preset + " channel_mode=" + mode);
    const std::string error = build(
        "NL4D", c.size, {{"preset", std::string(c.preset)}, {"channel_mode", std::string(mode)}});
    if (device_missing(error)) LMX_MISSING(error);
    EXPECT_EQ(error, "");
  }
}

std::vector<Nl4dCase> nl4d_cases() {
  struct Row {
    const char* id;
    Size size;
    std::vector<const char*> modes;
  };
  const Row rows[] = {{"p1080_420", k1080p420, {"lumachroma"}},
                      {"p1080_444", k1080p444, {"lumachroma", "yuv"}},
                      {"p2160_420", k2160p420, {"luma", "chroma"}}};
  std::vector<Nl4dCase> cases;
  for (const Row& row : rows) {
    for (const char* preset : {"veryfast", "fast", "base", "slow", "veryslow"}) {
      cases.push_back({row.id, row.size, preset, row.modes});
    }
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(EveryPreset, Nl4dSizesTest, testing::ValuesIn(nl4d_cases()),
                         [](const testing::TestParamInfo<Nl4dCase>& info) {
                           return std::string(info.param.id) + "_" + info.param.preset;
                         });

TEST_F(SizesTest, NlmeansVeryslowBuildsAt2160p) {
  const std::string error = build("NLMeans", k2160p420, {{"preset", "veryslow"s}});
  if (device_missing(error)) LMX_MISSING(error);
  EXPECT_EQ(error, "");
}

// One buffer past the device's largest allocation (2 GiB on the CPU adapter)
// is refused before anything is allocated, with the clip's size and what to
// change. At "veryslow" the sums are wide (64-bit words, 32 bytes a pixel of
// four stored values), the largest buffer, where the frame ring takes 16.
TEST_F(SizesTest, BufferNoFormReachesIsRefusedWithWhatToChange) {
  const std::string error = build("NL4D", {"3840x2160 4:4:4", 3840, 2160, 0, 0},
                                  {{"preset", "veryslow"s}, {"channel_mode", "yuv"s}});
  if (device_missing(error)) LMX_MISSING(error);
  EXPECT_EQ(error.find("Error in Filter::create() of NL4D: a clip of 3840x2160 needs 4512153600 "
                       "bytes in one buffer for the accumulators of 17 frames with four values "
                       "per pixel, more than "),
            0u)
      << error;
  EXPECT_NE(error.find("; use a lower temporal_radius or a faster preset, or "
                       "channel_mode=\"lumachroma\" instead of \"yuv\""),
            std::string::npos)
      << error;
}

}  // namespace
}  // namespace lumivex::test::filters
