// Host-side parts of the NL-means stream: turning read-back bytes into frames,
// the device checks made at creation, the spatial offset table and the
// centre pixel's least weight.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "kernels/common/launch_shape.hpp"
#include "kernels/nlmeans/nlm_finish.hpp"
#include "streams/nlmeans/device_fit.hpp"
#include "streams/nlmeans/dispatch.hpp"
#include "streams/nlmeans/offset_lut.hpp"
#include "streams/nlmeans/strength.hpp"
#include "streams/pending.hpp"

namespace lumivex::core::streams::nlmeans {
using settings::Depth;
using settings::PrefilterMode;
using settings::StreamKind;
namespace {

// Calls plain host functions with small inputs and compares the results with values worked out by
// hand, so no test here opens a device or runs a kernel. Read-back buffers are built by the two
// byte helpers, and device limits come from a struct filled in by hand. The tests share no state
// and can run in any order, but inside a test the parameters or the output frame are often reused
// from one check to the next, so the order of those lines matters.
std::vector<std::byte> bytes_of(std::initializer_list<int> values) {
  std::vector<std::byte> out;
  for (int v : values) out.push_back(static_cast<std::byte>(v));
  return out;
}

// Copies the floats' own bit patterns, four bytes each, so the buffer looks like memory read back
// from a float output.
std::vector<std::byte> bytes_of_floats(const std::vector<float>& values) {
  std::vector<std::byte> out(values.size() * sizeof(float));
  std::memcpy(out.data(), values.data(), out.size());
  return out;
}

TEST(UnpackInto, WireKeepsExactlyTheSamplesOfTheFrame) {
  // Fused 8-bit 3x3: 27 samples in 7 words; the last word's spare byte is dropped.
  std::vector<std::byte> read(28);
  // Byte i holds i + 1, so the last sample kept must read 27 and the spare byte is the 28.
  for (size_t i = 0; i < read.size(); ++i) read[i] = static_cast<std::byte>(i + 1);
  // Starts as the other variant, so the checks below also show that unpacking replaces the variant
  // and the old contents.
  FrameOutput out = FrameOutput::floats({1.0f});
  // Wire samples are packed by channel, not by lane: 9 pixels of 3 channels make 27 bytes although
  // 4 lanes are passed.
  ASSERT_TRUE(streams::unpack_into(read, 9, 3, 4, Depth::Eight, out));
  ASSERT_TRUE(out.is_wire());
  const auto& wire = std::get<ByteBuffer>(out.data);
  ASSERT_EQ(wire.size(), 27u);
  EXPECT_EQ(wire.front(), 1);
  EXPECT_EQ(wire.back(), 27);

  // Chroma 10-bit 3x3: 18 samples of two bytes, nothing spare.
  std::vector<std::byte> chroma(36, std::byte{7});
  // The same frame is reused, so its 27 old bytes must give way to 9 x 2 samples of 2 bytes, 36 in
  // all.
  ASSERT_TRUE(streams::unpack_into(chroma, 9, 2, 2, Depth::Ten, out));
  EXPECT_EQ(std::get<ByteBuffer>(out.data).size(), 36u);
}

TEST(UnpackInto, FloatDropsTheSpareFourthLaneOnly) {
  const std::vector<float> fused{0.1f, 0.2f, 0.3f, 0.0f, 0.4f, 0.5f, 0.6f, 0.0f};
  FrameOutput out = FrameOutput::wire({1, 2, 3});
  // Two pixels of 4 lanes are 8 floats; those at indices 3 and 7 are the spare lanes, and 6 values
  // remain.
  ASSERT_TRUE(streams::unpack_into(bytes_of_floats(fused), 2, 3, 4, std::nullopt, out));
  ASSERT_TRUE(out.is_float());
  EXPECT_EQ(std::get<std::vector<float>>(out.data),
            (std::vector<float>{0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f}));

  // Chroma keeps U and V of each pixel together, as stored.
  const std::vector<float> chroma{0.1f, 0.9f, 0.2f, 0.8f};
  ASSERT_TRUE(streams::unpack_into(bytes_of_floats(chroma), 2, 2, 2, std::nullopt, out));
  EXPECT_EQ(std::get<std::vector<float>>(out.data), chroma);
}

TEST(UnpackInto, AShortReadIsAnErrorAndLeavesTheFrame) {
  struct Case {
    const char* name;
    std::vector<std::byte> read;
    uint64_t pixels;
    uint32_t channels, lanes;
    std::optional<Depth> depth;
  };
  // Each buffer is a little too small: 3 bytes where 4 are needed, 6 where four 12-bit samples
  // take 8, and 12 where one pixel of 4 float lanes takes 16. The last holds all three channels,
  // so the length must be judged by lanes.
  const std::vector<Case> cases{
      {"wire 8-bit luma", bytes_of({1, 2, 3}), 4, 1, 1, Depth::Eight},
      {"wire 12-bit luma", bytes_of({1, 2, 3, 4, 5, 6}), 4, 1, 1, Depth::Twelve},
      {"float fused", bytes_of_floats({0.1f, 0.2f, 0.3f}), 1, 3, 4, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The 9 is a marker: a failed call must leave it untouched, which the last check of the loop
    // verifies.
    FrameOutput out = FrameOutput::wire({9});
    auto ok = streams::unpack_into(c.read, c.pixels, c.channels, c.lanes, c.depth, out);
    ASSERT_FALSE(ok);
    EXPECT_NE(ok.error().message().find("returned"), std::string::npos) << ok.error().message();
    EXPECT_EQ(out, FrameOutput::wire({9}));
  }
}

TEST(EmptyOutput, HasTheVariantOfTheOutputFormat) {
  EXPECT_TRUE(streams::empty_output(9, 3, Depth::Ten).is_wire());
  EXPECT_TRUE(streams::empty_output(9, 3, std::nullopt).is_float());
}

TEST(SpatialOffsetLut, CentreIsFreeAndCorrelationShrinksNearOffsets) {
  // With no correlation every offset but the centre gets the full value. The table is row by row,
  // so index 4 of the 3 x 3 window is the zero offset.
  const auto flat = streams::nlmeans::build_spatial_offset_lut(1, 0.0f, 2.0f);
  EXPECT_EQ(flat, (std::vector<float>{2, 2, 2, 2, 0, 2, 2, 2, 2}));

  const float o = 0.3f;
  const auto lut = streams::nlmeans::build_spatial_offset_lut(1, 0.5f, o);
  ASSERT_EQ(lut.size(), 9u);
  EXPECT_EQ(lut[4], 0.0f);
  EXPECT_FLOAT_EQ(lut[3], 0.5f * o);  // (dy, dx) = (0, -1)
  // Index 0 is the diagonal (-1, -1) at distance sqrt(2): 0.3 x (1 - 0.375) is about 0.187, more
  // than the 0.15 of the direct neighbour.
  EXPECT_FLOAT_EQ(lut[0], o * (1.0f - std::pow(0.5f, std::sqrt(2.0f))));
  EXPECT_EQ(streams::nlmeans::build_spatial_offset_lut(0, 0.5f, o), std::vector<float>{0.0f});
}

// Spatially and in the hq variant the floor is fixed; in the fast variant's
// temporal window it is 0.7 of what a true match weighs at the measured
// noise: exp(-2 sigma^2 / h^2) in 8-bit units for luma at any patch size
// (the patch distance sums what the normaliser divides by), the chroma
// planes' noise averaged; never below a thousandth, and fixed before any
// reading.
TEST(CentreFloor, FollowsTheNoiseInTheFastVariantsTemporalWindowsOnly) {
  const float fixed = kernels::nlmeans::kCentreFloor;
  model::NlmParams p;
  p.temporal_radius = 1;
  p.patch_radius = 4;
  p.strength = 10.0f;
  const float h2 = model::weight_normaliser(p.strength, p.patch_radius);
  const std::array<float, 3> ten = {10.0f / 255, 10.0f / 255, 10.0f / 255};
  // Noise equal to the strength gives the exponent 2 x 100 / 100 = 2, so the floor is about
  // 0.0947.
  EXPECT_NEAR(centre_floor(p, h2, ten), 0.7 * std::exp(-2.0), 1e-6);
  p.patch_radius = 1;
  // The normaliser is recomputed for the new patch radius; the two must change together for the
  // result to stay the same.
  EXPECT_NEAR(centre_floor(p, model::weight_normaliser(10.0f, 1), ten), 0.7 * std::exp(-2.0), 1e-6);
  p.stream_kind = StreamKind::Chroma;
  // The mean of 36 and 64 is the 50 in the expected value. The third entry belongs to no chroma
  // plane, and averaging it in would lower the noise.
  const std::array<float, 3> chroma = {6.0f / 255, 8.0f / 255, 0.0f};
  EXPECT_NEAR(centre_floor(p, model::weight_normaliser(10.0f, 1), chroma),
              0.7 * std::exp(-2.0 * 50.0 / 100.0), 1e-6);
  // Noise twice the strength: a true match weighs e^-8, under a thousandth
  // at 0.7 of it.
  const std::array<float, 3> twenty = {20.0f / 255, 0.0f, 0.0f};
  p.stream_kind = StreamKind::Luma;
  // Here the exponent is 2 x 400 / 64 = 12.5, and 0.7 of that weight is about 2.6e-6, so the lower
  // bound comes back exactly. Averaging in the two zeros would give about 0.011 instead, so luma
  // must read the first entry alone.
  EXPECT_EQ(centre_floor(p, model::weight_normaliser(8.0f, 1), twenty), kTemporalCentreLeast);
  // The window is still temporal here, so the missing measurement alone selects the fixed floor.
  EXPECT_EQ(centre_floor(p, h2, std::nullopt), fixed);
  p.temporal_radius = 0;
  EXPECT_EQ(centre_floor(p, h2, ten), fixed);
  p.temporal_radius = 2;
  // The window is temporal and the noise is known, so hq alone selects the fixed floor.
  p.hq = settings::HqParams{.auto_strength = true, .noise_floor = true};
  EXPECT_EQ(centre_floor(p, h2, ten), fixed);
}

TEST(BilateralArgs, RadiusFollowsSigmaAndNormalisersAreExact) {
  // The expected radii are twice sigma, with 1 as the least: 0.2 gives 1 and 11 gives 22.
  EXPECT_EQ(streams::nlmeans::bilateral_radius(0.2f), 1u);
  EXPECT_EQ(streams::nlmeans::bilateral_radius(11.0f), 22u);
  const auto args = streams::nlmeans::BilateralArgs::from(PrefilterMode::bilateral(2.0f, 0.5f));
  EXPECT_EQ(args.radius, 4u);
  // 1 / (2 x 2 x 2) and, for the range, 1 / (2 x 0.5 x 0.5) are exact in binary, so plain equality
  // holds.
  EXPECT_EQ(args.inv_two_sigma_s_sq, 1.0f / 8.0f);
  EXPECT_EQ(args.inv_two_sigma_r_sq, 2.0f);
}

// Limits of Mesa's CPU adapter.
gpu::DeviceProps cpu_adapter() {
  gpu::DeviceProps p;
  p.storage_offset_alignment = 16;
  p.max_shared_bytes = 32768;
  p.max_storage_range = 128u << 20;
  p.max_group_threads = 1024;
  return p;
}

TEST(CheckStreamFits, RefusesWhatTheDeviceCannotServeNamingTheLimit) {
  struct Case {
    const char* name;
    uint32_t width, height;
    StreamKind kind;
    PrefilterMode prefilter;
    std::vector<std::string> expected;  // empty: fits
  };
  // With radius 22 a 32 x 8 group needs a tile of 76 x 52 = 3952 pixels: 15808 bytes on one float
  // lane, 63232 on four. 65536 x 65535 is still 65536 below 2^32, so the loop's stride, not the
  // pixel count, goes past the index range. 3000000 pixels make 93750 groups of 32 across, above
  // the 65535 a launch allows, though the frame has only nine million pixels.
  const std::vector<Case> cases{
      {"small luma", 64, 48, StreamKind::Luma, PrefilterMode::none(), {}},
      {"widest bilateral tile on one lane",
       64,
       48,
       StreamKind::Luma,
       PrefilterMode::bilateral(11.0f, 0.1f),
       {}},
      {"widest bilateral tile on four lanes",
       64,
       48,
       StreamKind::Fused,
       PrefilterMode::bilateral(11.0f, 0.1f),
       {"bilateral prefilter sigma_s=11", "63232 bytes", "limit of 32768 bytes"}},
      // A ring past the storage range is reached by address instead.
      {"ring past the storage range", 4096, 4096, StreamKind::Fused, PrefilterMode::none(), {}},
      {"grid-stride loop past 32-bit indices",
       65536,
       65535,
       StreamKind::Luma,
       PrefilterMode::none(),
       {"65536x65535", "32-bit element indices"}},
      {"ring past 32-bit indices",
       70000,
       70000,
       StreamKind::Luma,
       PrefilterMode::none(),
       {"70000x70000", "32-bit element indices"}},
      {"more workgroups than a launch allows",
       3000000,
       3,
       StreamKind::Luma,
       PrefilterMode::none(),
       {"3000000x3", "workgroups"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    model::NlmParams params;
    params.stream_kind = c.kind;
    params.prefilter = c.prefilter;
    // The channels and lanes follow from the stream kind, so the kind must be set before the shape
    // is built.
    const model::FrameShape shape{c.width, c.height, params.channels(), params.stored_lanes(), 1};
    auto ok = streams::nlmeans::check_stream_fits(cpu_adapter(), shape, params, Depth::Eight);
    if (c.expected.empty()) {
      EXPECT_TRUE(ok) << ok.error().message();
      // A case that fits has no error to look into, so the checks below must be skipped.
      continue;
    }
    ASSERT_FALSE(ok);
    for (const std::string& part : c.expected) {
      EXPECT_NE(ok.error().message().find(part), std::string::npos) << ok.error().message();
    }
  }
}

TEST(LaunchCtx, GridsAndLengthsOfOneOutputFrame) {
  const auto ctx = streams::nlmeans::LaunchCtx::make(model::FrameShape{100, 50, 1, 1, 5});
  // Groups of 32 x 8 pixels, rounded up: 100 / 32 gives 4 and 50 / 8 gives 7.
  EXPECT_EQ(ctx.image_grid, (gpu::LaunchGrid{4, 7, 1}));
  EXPECT_EQ(ctx.accumulate_grid, (gpu::LaunchGrid{4, 4, 1}));
  // Five ring slots of 100 x 50 single-lane pixels; the lengths count elements, not bytes.
  EXPECT_EQ(ctx.ring_length, 25000u);
  EXPECT_EQ(ctx.frame_length, 5000u);
  EXPECT_EQ(ctx.pixels, 5000u);
  EXPECT_EQ(kernels::element_groups(8294400), 32400u);
  // At 256 elements a group this would take 262140 groups; the count is capped at 65535.
  EXPECT_EQ(kernels::element_groups(uint64_t{65535} * 256 * 4), 65535u);
}

}  // namespace
}  // namespace lumivex::core::streams::nlmeans
