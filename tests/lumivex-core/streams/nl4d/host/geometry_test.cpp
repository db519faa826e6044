// Construction geometry of an NL4D stream: reference and strength-map grids,
// buffer sizes, launch grids, the device fit, and the noise-analysis flags.
#include "streams/nl4d/geometry.hpp"

#include <gtest/gtest.h>

#include "kernels/collab/aggregate.hpp"
#include "streams/nl4d/flags.hpp"
#include "support/nl4d_defaults.hpp"

namespace lumivex::core::streams::nl4d {
namespace {

using kernels::collab::AccumLayout;
using settings::Depth;
using settings::StreamKind;

TEST(Nl4dGeometry, ReferenceAndMapGrids) {
  struct Case {
    uint32_t width, height;
    uint32_t refs_x, refs_y, map_cols, map_rows;
  };
  const Case cases[] = {
      {8, 8, 1, 1, 2, 2},    // one patch, one group weight
      {9, 8, 2, 1, 2, 2},    // the second column moved onto the edge
      {16, 8, 3, 1, 2, 2},   //
      {17, 8, 4, 1, 4, 2},   //
      {20, 8, 4, 1, 4, 2},   //
      {24, 8, 5, 1, 4, 2},   // map column 3 lies past the frame
      {40, 13, 9, 3, 6, 2},  // nine references per row
      {1920, 1080, 479, 269, 240, 136},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
    const auto g = streams::nl4d::Nl4dGeometry::make(c.width, c.height, StreamKind::Luma, 1);
    EXPECT_EQ(g.refs_x, c.refs_x);
    EXPECT_EQ(g.refs_y, c.refs_y);
    EXPECT_EQ(g.map_cols, c.map_cols);
    EXPECT_EQ(g.map_rows, c.map_rows);
  }
}

// The largest power of two that keeps every contribution a pixel can get
// within 2^30: by (temporal radius, spatial radius).
TEST(Nl4dGeometry, AccumulatorScales) {
  struct Case {
    uint32_t r, spatial_radius;
    float scale;
  };
  for (const Case& c : {Case{1, 9, 65536.0f}, Case{1, 1, 524288.0f}, Case{2, 6, 65536.0f},
                        Case{4, 16, 8192.0f}, Case{8, 16, 4096.0f}}) {
    EXPECT_EQ(kernels::collab::accum_scale(c.spatial_radius, c.r), c.scale)
        << "r " << c.r << ", spatial radius " << c.spatial_radius;
  }
}

TEST(Nl4dGeometry, BufferSizesByStreamKind) {
  const auto luma = streams::nl4d::Nl4dGeometry::make(10, 10, StreamKind::Luma, 2);
  EXPECT_EQ(luma.wire_words(Depth::Eight), 25u);
  EXPECT_EQ(luma.accum_elements(), 5u * 100);
  EXPECT_EQ(luma.wsum_elements(), 5u * 100);
  EXPECT_EQ(luma.grid_frames(), 4u);
  const auto chroma = streams::nl4d::Nl4dGeometry::make(10, 10, StreamKind::Chroma, 1);
  EXPECT_EQ(chroma.wire_words(Depth::Ten), 100u);
  EXPECT_EQ(chroma.accum_elements(), 3u * 100 * 2);
  EXPECT_EQ(chroma.grid_frames(), 2u);
  const auto fused = streams::nl4d::Nl4dGeometry::make(10, 10, StreamKind::Fused, 1);
  EXPECT_EQ(fused.channels, 3u);
  EXPECT_EQ(fused.stored_ch, 4u);
  EXPECT_EQ(fused.output_floats(), 400u);
  EXPECT_EQ(fused.wire_words(Depth::Eight), 75u);
}

// The packed layout: a 64-bit word a pixel for the weight and channel 0's
// value, the other channels' values in accum; its larger buffer is the
// binding that decides how the stream reaches its buffers.
TEST(Nl4dGeometry, PackedBufferSizesByStreamKind) {
  struct Case {
    StreamKind kind;
    uint64_t accum_elements, largest_bytes;
  };
  for (const Case& c :
       {Case{StreamKind::Luma, 0, 5 * 100 * 8}, Case{StreamKind::Chroma, 5 * 100, 5 * 100 * 8},
        Case{StreamKind::Fused, 5 * 100 * 3, 5 * 100 * 12}}) {
    const auto g = streams::nl4d::Nl4dGeometry::make(10, 10, c.kind, 2, AccumLayout::Packed);
    EXPECT_EQ(g.accum_elements(), c.accum_elements);
    EXPECT_EQ(g.accum_bytes(), c.accum_elements * 4);
    EXPECT_EQ(g.wsum_elements(), 5u * 100);
    EXPECT_EQ(g.wsum_bytes(), 5u * 100 * 8);
    EXPECT_EQ(g.largest_binding().bytes, c.largest_bytes);
  }
  // Refused alike in every layout.
  for (const auto layout : {AccumLayout::Packed, AccumLayout::Wide}) {
    EXPECT_FALSE(streams::nl4d::check_fits(
        streams::nl4d::Nl4dGeometry::make(8199, 8199, StreamKind::Fused, 8, layout)));
  }
}

// The wide layout: the pair's entries in 64-bit words, twice its bytes, and
// slots whose views follow the entries' size.
TEST(Nl4dGeometry, WideBufferSizesByStreamKind) {
  for (const auto& [kind, lanes] :
       {std::pair{StreamKind::Luma, 1u}, {StreamKind::Chroma, 2u}, {StreamKind::Fused, 4u}}) {
    const auto g = streams::nl4d::Nl4dGeometry::make(10, 10, kind, 2, AccumLayout::Wide);
    EXPECT_EQ(g.accum_elements(), 5u * 100 * lanes);
    EXPECT_EQ(g.accum_bytes(), 5u * 100 * lanes * 8);
    EXPECT_EQ(g.accum_slot_bytes(), 100u * lanes * 8);
    EXPECT_EQ(g.wsum_bytes(), 5u * 100 * 8);
    EXPECT_EQ(g.wsum_slot_bytes(), 100u * 8);
    EXPECT_EQ(g.largest_binding().bytes, 5u * 100 * lanes * 8);
  }
}

TEST(Nl4dGeometry, AccumulatorsMustFitIndicesAndAreTheLargestBinding) {
  // 17 frames of 1080p luma: 141 MB of accumulators, the binding that decides
  // how the stream reaches its buffers.
  const auto veryslow = streams::nl4d::Nl4dGeometry::make(1920, 1080, StreamKind::Luma, 8);
  EXPECT_TRUE(streams::nl4d::check_fits(veryslow));
  const streams::StreamBuffer accum = veryslow.largest_binding();
  EXPECT_EQ(accum.bytes, 141004800u);
  EXPECT_EQ(accum.frames, 17u);
  EXPECT_EQ(accum.lanes, 1u);
  // Past 2^32 elements the 32-bit indices of the kernels would wrap.
  EXPECT_TRUE(streams::nl4d::check_fits(
      streams::nl4d::Nl4dGeometry::make(8199, 8199, StreamKind::Fused, 4)));
  auto index = streams::nl4d::check_fits(
      streams::nl4d::Nl4dGeometry::make(8199, 8199, StreamKind::Fused, 8));
  ASSERT_FALSE(index);
  EXPECT_EQ(index.error().message(),
            "a clip of 8199x8199 needs 4571204868 values for the accumulators of 17 frames with "
            "four values per pixel, more than the 4294967295 that 32-bit element indices "
            "address; use a lower temporal_radius or a faster preset, or "
            "channel_mode=\"lumachroma\" instead of \"yuv\"");
}

model::Nl4dParams flagged(StreamKind kind, bool noise_map, float flat_boost, float shadow_soften,
                          float chroma_flat_boost, float flat_texture_cut) {
  model::Nl4dParams p{};
  p.services.stream_kind = kind;
  p.noise_map = noise_map;
  p.flat_boost = flat_boost;
  p.shadow_soften = shadow_soften;
  p.chroma_flat_boost = chroma_flat_boost;
  p.flat_texture_cut = flat_texture_cut;
  return p;
}

TEST(Nl4dFlags, NoiseMapFlagsByStreamKind) {
  struct Case {
    const char* name;
    model::Nl4dParams params;
    streams::nl4d::NoiseMapFlags want;
  };
  const Nl4dOptions defaults = test::base_nl4d_options();
  const Case cases[] = {
      {"noise_map off, whatever the factors",
       flagged(StreamKind::Luma, false, 2, 0.5f, 2, 0.2f),
       {}},
      {"chroma at a boost of 1", flagged(StreamKind::Chroma, true, 2, 0.5f, 1.0f, 0.2f), {}},
      {"chroma at 1.5",
       flagged(StreamKind::Chroma, true, 2, 0.5f, 1.5f, 0.2f),
       {true, std::nullopt, 1.5f, false, false}},
      {"luma with neutral factors and no cut",
       flagged(StreamKind::Luma, true, 1, 1, 2, 1.0f),
       {true, std::nullopt, std::nullopt, false, true}},
      {"luma defaults",
       flagged(StreamKind::Luma, true, defaults.flat_boost, defaults.shadow_soften,
               defaults.chroma_flat_boost, defaults.flat_texture_cut),
       {true, defaults.flat_texture_cut, std::nullopt, true, true}},
      {"fused, shadow only",
       flagged(StreamKind::Fused, true, 1, 0.5f, 1.5f, 0.99f),
       {true, 0.99f, std::nullopt, true, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(streams::nl4d::noise_map_flags(c.params), c.want);
  }
}

}  // namespace
}  // namespace lumivex::core::streams::nl4d
