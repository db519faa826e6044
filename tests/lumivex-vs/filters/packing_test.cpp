// Host frames to packed planes and back, with real frames of the host: rows
// lose their stride padding on the way in and land at the host's stride on the
// way out, and frames that do not fit the instance's layout are refused.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "frames.hpp"
#include "lumivex-vs/host_fixture.hpp"

namespace lumivex::vs {
namespace {

struct FrameCase {
  int bits;
  int ss_w;
  int ss_h;
  core::Subsampling subsampling;
  core::Depth depth;
};

class PackingTest : public test::CoreTest {
 protected:
  // A frame whose sample at (x, y) of plane p is (p * 7 + x * 3 + y * 5) & max.
  VSFrame* make_frame(const FrameCase& c, int width, int height) {
    VSVideoFormat f;
    api()->queryVideoFormat(&f, cfYUV, stInteger, c.bits, c.ss_w, c.ss_h, core().get());
    VSFrame* frame = api()->newVideoFrame(&f, width, height, nullptr, core().get());
    for (int p = 0; p < 3; ++p) {
      uint8_t* row = api()->getWritePtr(frame, p);
      const ptrdiff_t stride = api()->getStride(frame, p);
      // Padding bytes get a marker that must never reach the packed planes.
      for (int y = 0; y < api()->getFrameHeight(frame, p); ++y, row += stride) {
        std::memset(row, 0xEE, static_cast<size_t>(stride));
        for (int x = 0; x < api()->getFrameWidth(frame, p); ++x) {
          const uint16_t v = static_cast<uint16_t>((p * 7 + x * 3 + y * 5) & ((1 << c.bits) - 1));
          if (c.bits == 8) {
            row[x] = static_cast<uint8_t>(v);
          } else {
            std::memcpy(row + 2 * x, &v, 2);
          }
        }
      }
    }
    api()->mapSetInt(api()->getFramePropertiesRW(frame), "Marker", 42, maReplace);
    return frame;
  }
};

const FrameCase kCases[] = {
    {8, 1, 1, core::Subsampling::Yuv420, core::Depth::Eight},
    {10, 1, 0, core::Subsampling::Yuv422, core::Depth::Ten},
    {12, 0, 0, core::Subsampling::Yuv444, core::Depth::Twelve},
};

TEST_F(PackingTest, PlanesKeepRowsWithoutPaddingAndComeBackAtTheHostsStride) {
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.bits);
    const int width = 18;  // not a multiple of the host's stride alignment
    const int height = 6;
    const core::FrameLayout layout{width, height, c.subsampling, c.depth};
    const size_t bps = bytes_per_sample(layout);
    EXPECT_EQ(bps, c.bits == 8 ? 1u : 2u);
    VSFrame* source = make_frame(c, width, height);
    ASSERT_GT(api()->getStride(source, 0), static_cast<ptrdiff_t>(width * bps));

    const core::Planes planes = pack_frame(api(), source, bps);
    const auto [cw, ch] = layout.chroma_size();
    EXPECT_EQ(planes.y.size(), width * height * bps);
    EXPECT_EQ(planes.u.size(), cw * ch * bps);
    EXPECT_EQ(planes.v.size(), cw * ch * bps);
    for (const auto* plane : {&planes.y, &planes.u, &planes.v}) {
      EXPECT_EQ(std::count(plane->begin(), plane->end(), 0xEE), 0) << "padding was packed";
    }
    // Sample (x=3, y=2) of U, low byte first.
    const size_t at = (2 * cw + 3) * bps;
    EXPECT_EQ(planes.u[at], (7 + 9 + 10) & 0xFF);

    auto out = build_output_frame(api(), core().get(), planes, source, layout);
    ASSERT_TRUE(out) << out.error().message();
    EXPECT_EQ(api()->getFrameWidth(*out, 0), width);
    EXPECT_EQ(api()->getFrameHeight(*out, 0), height);
    int err = 0;
    EXPECT_EQ(api()->mapGetInt(api()->getFramePropertiesRO(*out), "Marker", 0, &err), 42);
    EXPECT_EQ(pack_frame(api(), *out, bps), planes);

    // A request's frames are packed once each, as the engine asks for them;
    // a frame it did not fetch is a broken invariant.
    const FetchedFrames fetched{{0, source}};
    PackedFrames packed(api(), fetched, bps);
    auto first = packed.get(0);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(**first, planes);
    auto again = packed.get(0);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(*again, *first);
    auto missing = packed.get(1);
    ASSERT_FALSE(missing.has_value());
    EXPECT_TRUE(missing.error().is_unrecoverable());

    api()->freeFrame(*out);
    api()->freeFrame(source);
  }
}

TEST_F(PackingTest, FramesThatDoNotFitTheLayoutAreRefused) {
  const core::FrameLayout layout{32, 24, core::Subsampling::Yuv420, core::Depth::Eight};
  VSFrame* fits = make_frame(kCases[0], 32, 24);
  EXPECT_TRUE(check_frame_matches(api(), fits, 0, layout));
  VSFrame* smaller = make_frame(kCases[0], 30, 24);
  VSFrame* deeper = make_frame(kCases[1], 32, 24);
  auto refused = check_frame_matches(api(), smaller, 3, layout);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(),
            "source frame 3 is YUV420P8 30x24, but the clip was created as FrameLayout { width: "
            "32, height: 24, subsampling: Yuv420, depth: Eight }; every frame of the clip must "
            "have the clip's format and size");
  EXPECT_FALSE(check_frame_matches(api(), deeper, 4, layout));
  for (VSFrame* f : {fits, smaller, deeper}) api()->freeFrame(f);
}

TEST_F(PackingTest, ShortPlanesAreRefusedBeforeAnythingIsWritten) {
  const core::FrameLayout layout{32, 24, core::Subsampling::Yuv420, core::Depth::Eight};
  VSFrame* source = make_frame(kCases[0], 32, 24);
  core::Planes planes = pack_frame(api(), source, 1);
  planes.v.pop_back();
  EXPECT_FALSE(build_output_frame(api(), core().get(), planes, source, layout));
  api()->freeFrame(source);
}

}  // namespace
}  // namespace lumivex::vs
