// The frame model: chroma plane sizes, filler planes, wire splits, the fused
// intent check and the per-stream options.
#include <gtest/gtest.h>

#include <vector>

#include "lumivex/core/frame/layout.hpp"
#include "lumivex/core/planar/plane_options.hpp"

namespace lumivex::core {
namespace {

using Bytes = std::vector<uint8_t>;

TEST(FrameLayoutTest, ChromaPlaneSizes) {
  struct Case {
    uint32_t w, h;
    Subsampling s;
    uint32_t cw, ch;
  };
  // Halved sides round up, so 5x3 gives 3x2 in 4:2:0. In 4:2:2 only the width is halved, giving
  // 3x3, and a width of 0 stays 0 instead of becoming 1.
  const Case cases[] = {
      {1, 1, Subsampling::Yuv420, 1, 1},           {5, 3, Subsampling::Yuv420, 3, 2},
      {5, 3, Subsampling::Yuv422, 3, 3},           {5, 3, Subsampling::Yuv444, 5, 3},
      {4, 2, Subsampling::Yuv420, 2, 1},           {0, 480, Subsampling::Yuv420, 0, 240},
      {1920, 1080, Subsampling::Yuv420, 960, 540},
  };
  for (const auto& c : cases) {
    const auto [cw, ch] = chroma_plane_size(c.w, c.h, c.s);
    EXPECT_EQ(cw, c.cw) << c.w << "x" << c.h << " " << to_text(c.s);
    EXPECT_EQ(ch, c.ch) << c.w << "x" << c.h << " " << to_text(c.s);
  }
}

TEST(FrameLayoutTest, FillerPlanes) {
  // Neutral is the middle of the range, stored low byte first: 512 is 0x0200 at ten bits and 2048
  // is 0x0800 at twelve. The 4x2 frame has a 2x1 chroma plane, hence two samples.
  EXPECT_EQ((FrameLayout{4, 2, Subsampling::Yuv420, Depth::Ten}.neutral_chroma_plane()),
            (Bytes{0x00, 0x02, 0x00, 0x02}));
  EXPECT_EQ((FrameLayout{2, 2, Subsampling::Yuv444, Depth::Eight}.neutral_chroma_plane()),
            Bytes(4, 128));
  EXPECT_EQ((FrameLayout{1, 1, Subsampling::Yuv420, Depth::Twelve}.neutral_chroma_plane()),
            (Bytes{0x00, 0x08}));
  // Luma ignores the subsampling: 3 x 2 samples of two bytes make 12.
  EXPECT_EQ((FrameLayout{3, 2, Subsampling::Yuv420, Depth::Twelve}.black_luma_plane()),
            Bytes(12, 0));
  EXPECT_EQ((FrameLayout{3, 2, Subsampling::Yuv420, Depth::Eight}.black_luma_plane()), Bytes(6, 0));

  // At eight bits only the low byte of the value is kept.
  EXPECT_EQ(fill_plane(3, 0x1234, Depth::Eight), Bytes(3, 0x34));
  EXPECT_EQ(fill_plane(2, 0x03FF, Depth::Ten), (Bytes{0xFF, 0x03, 0xFF, 0x03}));
  EXPECT_TRUE(fill_plane(0, 7, Depth::Twelve).empty());
}

TEST(WireSplits, ChromaHalves) {
  const Bytes five = {1, 2, 3, 4, 5};
  // The cut falls at 5 / 2 = 2, so the odd byte goes to the second half.
  auto [u, v] = split_uv_wire(five);
  EXPECT_EQ(u, (Bytes{1, 2}));
  EXPECT_EQ(v, (Bytes{3, 4, 5}));
  auto [eu, ev] = split_uv_wire(Bytes{});
  EXPECT_TRUE(eu.empty());
  EXPECT_TRUE(ev.empty());
}

TEST(WireSplits, FusedPixels) {
  const Bytes seven = {1, 2, 3, 4, 5, 6, 7};
  // Seven bytes hold two whole pixels of three samples; the byte left over is dropped.
  EXPECT_EQ(split_yuv_wire(seven, Depth::Eight), (Planes{{1, 4}, {2, 5}, {3, 6}}));
  // A ten-bit pixel takes 3 x 2 = 6 bytes, so five bytes hold none, and the result is an empty
  // Planes and not three empty planes.
  EXPECT_EQ(split_yuv_wire(Bytes{1, 2, 3, 4, 5}, Depth::Ten), Planes{});
  EXPECT_EQ(split_yuv_wire(Bytes{1, 2}, Depth::Eight), Planes{});
  Bytes twelve(12);
  for (uint8_t i = 0; i < 12; ++i) twelve[i] = i;
  // The two bytes of a sample stay together: the first pixel is bytes 0 to 5, and Y takes 0, 1 and
  // then 6, 7.
  EXPECT_EQ(split_yuv_wire(twelve, Depth::Ten),
            (Planes{{0, 1, 6, 7}, {2, 3, 8, 9}, {4, 5, 10, 11}}));
  EXPECT_EQ(expect_wire(FrameOutput::wire(seven)), seven);
  const auto floats = expect_wire(FrameOutput::floats({0.5f}));
  ASSERT_FALSE(floats.has_value());
  EXPECT_TRUE(floats.error().is_unrecoverable());
}

TEST(ChannelIntentTest, FusedNeedsYuv444) {
  for (Subsampling s : {Subsampling::Yuv420, Subsampling::Yuv422, Subsampling::Yuv444}) {
    const FrameLayout layout{16, 16, s, Depth::Eight};
    for (ChannelIntent i :
         {ChannelIntent::Luma, ChannelIntent::Chroma, ChannelIntent::LumaChroma}) {
      EXPECT_TRUE(validate_for_source(i, layout).has_value());
    }
    auto fused = validate_for_source(ChannelIntent::YuvFused, layout);
    if (s == Subsampling::Yuv444) {
      EXPECT_TRUE(fused.has_value());
    } else {
      // Must be an ASSERT: error() may be read only when the result holds no value.
      ASSERT_FALSE(fused.has_value());
      EXPECT_EQ(fused.error().message(),
                "--channel-mode yuv requires a YUV444 source, got " + to_text(s) +
                    ". Convert the input first, for example with `ffmpeg -pix_fmt yuv444p`");
    }
  }
}

TEST(PlaneOptionsTest, PerPlaneValuesReachTheirStreamOnly) {
  PlaneOptions o;
  o.mode = DenoisingMode::temporal(1);
  NlmeansOptions nlm;
  nlm.tuning.strength = 1.0f;
  o.algorithm = nlm;
  o.luma_strength = 2.0f;
  o.luma_lambda_ht = 9.0f;
  // Reads o by reference at the time of the call and expects NlmeansOptions in it; std::get throws
  // once o.algorithm holds another alternative.
  const auto strength = [&](StreamKind k) {
    const DenoiserOptions d = o.denoiser_options(k, Depth::Ten);
    EXPECT_EQ(d.stream_kind, k);
    EXPECT_EQ(d.output_depth, Depth::Ten);
    EXPECT_EQ(d.mode, o.mode);
    return *std::get<NlmeansOptions>(d.algorithm).tuning.strength;
  };
  EXPECT_EQ(strength(StreamKind::Luma), 2.0f);
  // No chroma strength is set yet, so the tuning's own 1.0 stands. The fused stream keeps it too,
  // although a luma strength is set.
  EXPECT_EQ(strength(StreamKind::Chroma), 1.0f);
  EXPECT_EQ(strength(StreamKind::Fused), 1.0f);

  NlmeansHqOptions hq;
  hq.hq.auto_strength = true;
  o.algorithm = hq;
  o.chroma_strength = 0.5f;
  const DenoiserOptions c = o.denoiser_options(StreamKind::Chroma, Depth::Eight);
  // The HQ options nest the NL-means ones: the override must land in the nested tuning and leave
  // the hq part as it was.
  EXPECT_EQ(std::get<NlmeansHqOptions>(c.algorithm).nlm.tuning.strength, 0.5f);
  EXPECT_EQ(std::get<NlmeansHqOptions>(c.algorithm).hq, hq.hq);

  // Strengths apply to NL-means only, lambdas to NL4D only.
  Nl4dOptions nl4d{};
  nl4d.lambda_ht = 3.0f;
  o.algorithm = nl4d;
  // Clearing the chroma lambda makes that stream fall back to the algorithm's 3.0, while the luma
  // lambda of 9.0 from the top of the test still applies. Both strengths also remain set, so
  // comparing whole option structs shows that they leave NL4D alone.
  o.chroma_lambda_ht = std::nullopt;
  EXPECT_EQ(std::get<Nl4dOptions>(o.denoiser_options(StreamKind::Luma, Depth::Eight).algorithm),
            [&] {
              Nl4dOptions expected = nl4d;
              expected.lambda_ht = 9.0f;
              return expected;
            }());
  EXPECT_EQ(std::get<Nl4dOptions>(o.denoiser_options(StreamKind::Chroma, Depth::Eight).algorithm),
            nl4d);
  EXPECT_EQ(std::get<Nl4dOptions>(o.denoiser_options(StreamKind::Fused, Depth::Eight).algorithm),
            nl4d);
}

}  // namespace
}  // namespace lumivex::core
