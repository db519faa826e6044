// collab_fused on the Vulkan device, one pass as an NL4D stream runs it: a
// constant clip comes back within one 8-bit step, group weights are stored
// for real references only, a noise level of zero keeps every coefficient
// (weight 1e12, and the frame comes back as it went in), the counted and
// the branching searches and the register windows leave bit-identical
// accumulators, and a noisy pan across a photograph comes out cleaner.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "kernels/collab/fused/collab_fused.hpp"
#include "lumivex-core/kernels/collab/fused/fused_pass.hpp"
#include "support/device.hpp"
#include "support/stream_support.hpp"

namespace lumivex::test::kernels::collab::fused {
namespace {

namespace cf = core::kernels::collab::fused;
namespace ck = core::kernels::collab;
using CollabFused = test::VulkanTest;

constexpr int32_t kPanX = 2, kPanY = -1;

std::vector<std::vector<float>> luma_frames(const Clip& clip) {
  std::vector<std::vector<float>> frames;
  for (const auto& f : clip.frames) {
    std::vector<float> v(f.size());
    for (size_t i = 0; i < f.size(); ++i) v[i] = f[i] / 255.0f;
    frames.push_back(std::move(v));
  }
  return frames;
}

// The pan of photo_pan, in three channels stored in four lanes.
std::vector<std::vector<float>> rgb_frames(const Photo& photo, uint32_t w, uint32_t h,
                                           uint32_t count) {
  std::vector<std::vector<float>> frames;
  for (uint32_t f = 0; f < count; ++f) {
    std::vector<float> v(size_t{w} * h * 4, 0.0f);
    for (uint32_t y = 0; y < h; ++y) {
      for (uint32_t x = 0; x < w; ++x) {
        const size_t sx = 100 + x + kPanX * f, sy = 120 + y + kPanY * f;
        for (uint32_t c = 0; c < 3; ++c) {
          v[(size_t{y} * w + x) * 4 + c] = photo.rgb[(sy * photo.width + sx) * 3 + c] / 255.0f;
        }
      }
    }
    frames.push_back(std::move(v));
  }
  return frames;
}

std::vector<uint8_t> to_bytes(const std::vector<float>& v) {
  std::vector<uint8_t> out(v.size());
  for (size_t i = 0; i < v.size(); ++i) {
    out[i] = static_cast<uint8_t>(std::lround(std::clamp(v[i], 0.0f, 1.0f) * 255.0f));
  }
  return out;
}

TEST_F(CollabFused, AConstantClipComesBackWithinOneStep) {
  PassInput in;
  in.frames.assign(3, std::vector<float>(size_t{in.width} * in.height, 128.0f / 255.0f));
  const auto out = run_pass(client(), in);
  ASSERT_TRUE(out.has_value());
  for (size_t p = 0; p < out->centre.size(); ++p) {
    ASSERT_NEAR(out->centre[p], 128.0f / 255.0f, 0.5f / 255.0f) << "pixel " << p;
  }
}

TEST_F(CollabFused, GroupWeightsAreStoredForRealReferencesOnly) {
  // 40 pixels wide: nine reference columns, so the second workgroup column
  // has seven surplus groups. A grid two rows taller than the reference rows
  // changes nothing: no store past the weights, no second scatter.
  PassInput in;
  in.frames.assign(3, std::vector<float>(size_t{in.width} * in.height, 0.25f));
  for (size_t i = 0; i < in.frames[1].size(); ++i) in.frames[1][i] = (i * 37 % 101) / 128.0f;
  const auto exact = run_pass(client(), in);
  in.extra_rows = 2;
  const auto taller = run_pass(client(), in);
  ASSERT_TRUE(exact.has_value() && taller.has_value());
  const uint32_t refs = cf::refs_x_for(in.width) * cf::refs_y_for(in.height);
  ASSERT_EQ(refs, 9u * 5u);
  for (uint32_t i = 0; i < refs; ++i) EXPECT_NE(taller->group_weight[i], kWeightSentinel) << i;
  for (uint32_t i = refs; i < taller->group_weight.size(); ++i) {
    EXPECT_EQ(taller->group_weight[i], kWeightSentinel) << "entry " << i << " past the grid";
  }
  test::expect_same_floats(taller->group_weight, exact->group_weight, "group weights");
  EXPECT_EQ(taller->wsum, exact->wsum);
  EXPECT_EQ(taller->accum, exact->accum);
}

TEST_F(CollabFused, NonFiniteDistancesNeverAdmitThePlaceholderPatch) {
  // A NaN pixel far from the top-left corner makes the distances of the
  // candidates that cover it NaN, so they never enter the lists. Groups near
  // it then hold fewer entries than their windows; the empty entries name the
  // patch at (0, 0), which must not become a member: the weights that reach
  // the corner patch stay those of a clean frame. In both forms: the CPU
  // adapter's measures eight candidates at once and must drop the same ones.
  for (const auto form : {cf::DeviceForm::Direct, cf::DeviceForm::FewerReads}) {
    SCOPED_TRACE(std::string(to_text(form)));
    PassInput in;
    in.form = form;
    std::vector<float> frame(size_t{in.width} * in.height);
    for (size_t i = 0; i < frame.size(); ++i) {
      frame[i] = static_cast<float>((i * 53) % 97) / 128.0f;
    }
    in.frames.assign(3, frame);
    const auto clean = run_pass(client(), in);
    in.frames[1][15 * in.width + 31] = std::numeric_limits<float>::quiet_NaN();
    const auto poisoned = run_pass(client(), in);
    ASSERT_TRUE(clean.has_value() && poisoned.has_value());
    const uint32_t slot = slot_of(in.radius, in.radius), pixels = in.width * in.height;
    for (uint32_t y = 0; y < 8; ++y) {
      for (uint32_t x = 0; x < 8; ++x) {
        const size_t q = size_t{slot} * pixels + y * in.width + x;
        EXPECT_EQ(poisoned->wsum[q], clean->wsum[q]) << "pixel " << x << ", " << y;
      }
    }
  }
}

TEST_F(CollabFused, ZeroSigmaKeepsEveryCoefficient) {
  const auto photo = load_kodak("kodim23.ppm");
  if (!photo) LMX_MISSING("the Kodak photographs of LUMIVEX_TEST_DATA are missing");
  PassInput in;
  in.channels = 3;
  in.sigma = 0.0f;
  in.dx = kPanX;
  in.dy = kPanY;
  in.frames = rgb_frames(*photo, in.width, in.height, 3);
  const auto out = run_pass(client(), in);
  ASSERT_TRUE(out.has_value());
  const uint32_t refs = cf::refs_x_for(in.width) * cf::refs_y_for(in.height);
  for (uint32_t i = 0; i < refs; ++i) EXPECT_EQ(out->group_weight[i], 1.0f / 1e-12f) << i;
  test::expect_near_floats(out->centre, in.frames[1], 2e-5f, 0.0f, "centre frame");
}

TEST_F(CollabFused, EveryFormOfTheSearchesGivesIdenticalAccumulators) {
  // The branching searches, the counted ones and the register windows (the
  // CPU adapter's form, whose DCT also multiplies by literals) on a noisy
  // pan: the same groups, the same sums, bit for bit.
  const auto photo = load_kodak("kodim05.ppm");
  if (!photo) LMX_MISSING("the Kodak photographs of LUMIVEX_TEST_DATA are missing");
  const Clip clean = pan_luma(*photo, 40, 24, 5, 260, 180, kPanX, kPanY);
  PassInput in;
  in.radius = 2;
  in.pooled = true;
  in.dx = kPanX;
  in.dy = kPanY;
  in.frames = luma_frames(add_noise(clean, 12.0, 7));
  const auto branching = run_pass(client(), in);
  in.warp_uniform = true;
  const auto counted = run_pass(client(), in);
  in.warp_uniform = false;
  in.form = cf::DeviceForm::FewerReads;
  const auto windows = run_pass(client(), in);
  ASSERT_TRUE(branching.has_value() && counted.has_value() && windows.has_value());
  for (const auto* other : {&*counted, &*windows}) {
    EXPECT_EQ(branching->accum, other->accum);
    EXPECT_EQ(branching->wsum, other->wsum);
    test::expect_same_floats(branching->group_weight, other->group_weight, "group weights");
  }
}

TEST_F(CollabFused, RegisterWindowsKeepTheSumsOfThreeChannelsAndClampedWindows) {
  // Three channels in four lanes, a spatial window wider than the frame's
  // corners (clamped on every side), an odd refine and the plain threshold.
  const auto photo = load_kodak("kodim23.ppm");
  if (!photo) LMX_MISSING("the Kodak photographs of LUMIVEX_TEST_DATA are missing");
  PassInput in;
  in.width = 44;
  in.height = 21;
  in.channels = 3;
  in.spatial_radius = 9;
  in.refine = 3;
  in.dx = kPanX;
  in.dy = kPanY;
  in.frames = rgb_frames(*photo, in.width, in.height, 3);
  for (auto& frame : in.frames) {
    for (size_t i = 0; i < frame.size(); ++i) frame[i] += ((i * 29) % 13) / 255.0f;
  }
  const auto direct = run_pass(client(), in);
  in.form = cf::DeviceForm::FewerReads;
  const auto windows = run_pass(client(), in);
  ASSERT_TRUE(direct.has_value() && windows.has_value());
  EXPECT_EQ(direct->accum, windows->accum);
  EXPECT_EQ(direct->wsum, windows->wsum);
  test::expect_same_floats(direct->group_weight, windows->group_weight, "group weights");
}

TEST_F(CollabFused, ThePackedAndWideAccumulatorsHoldThePairsSums) {
  // One 64-bit add of channel 0's value and the weight where the pair makes
  // two, in luma and in three channels (whose other values stay 32-bit), and
  // every sum in 64 bits, from the form a GPU runs and the CPU adapter's: the
  // same sums, read in the pair's terms, the same group weights and the same
  // normalised frame.
  const auto photo = load_kodak("kodim23.ppm");
  if (!photo) LMX_MISSING("the Kodak photographs of LUMIVEX_TEST_DATA are missing");
  if (!client().props().buffer_int64_atomics) {
    LMX_MISSING("the device offers no 64-bit atomics on buffers");
  }
  struct Case {
    uint32_t channels, radius;
    cf::DeviceForm form;
  };
  for (const Case& c : {Case{1, 2, cf::DeviceForm::FewerReads}, Case{3, 1, cf::DeviceForm::Direct},
                        Case{3, 1, cf::DeviceForm::FewerReads}}) {
    SCOPED_TRACE(std::to_string(c.channels) + " channels, " + std::string(to_text(c.form)));
    PassInput in;
    in.channels = c.channels;
    in.radius = c.radius;
    in.pooled = true;
    in.form = c.form;
    in.dx = kPanX;
    in.dy = kPanY;
    in.frames = rgb_frames(*photo, in.width, in.height, 2 * c.radius + 1);
    if (c.channels == 1) {
      for (auto& frame : in.frames) {
        std::vector<float> luma(frame.size() / 4);
        for (size_t i = 0; i < luma.size(); ++i) luma[i] = frame[4 * i + 1];
        frame = std::move(luma);
      }
    }
    for (auto& frame : in.frames) {
      for (size_t i = 0; i < frame.size(); ++i) frame[i] += ((i * 29) % 13) / 255.0f;
    }
    const auto pair = run_pass(client(), in);
    ASSERT_TRUE(pair.has_value());
    for (const auto layout : {ck::AccumLayout::Packed, ck::AccumLayout::Wide}) {
      SCOPED_TRACE(std::string(ck::to_text(layout)));
      in.layout = layout;
      const auto other = run_pass(client(), in);
      ASSERT_TRUE(other.has_value());
      EXPECT_EQ(pair->accum, other->accum);
      EXPECT_EQ(pair->wsum, other->wsum);
      test::expect_same_floats(pair->group_weight, other->group_weight, "group weights");
      test::expect_same_floats(pair->centre, other->centre, "normalised centre frame");
    }
  }
}

TEST_F(CollabFused, ANoisyPanComesOutCleaner) {
  const auto photo = load_kodak("kodim13.ppm");
  if (!photo) LMX_MISSING("the Kodak photographs of LUMIVEX_TEST_DATA are missing");
  const Clip clean = pan_luma(*photo, 40, 24, 3, 200, 200, kPanX, kPanY);
  const Clip noisy = add_noise(clean, 10.0, 3);
  {
    PassInput in;
    in.sigma = 10.0f / 255.0f;
    in.dx = kPanX;
    in.dy = kPanY;
    in.frames = luma_frames(noisy);
    const auto out = run_pass(client(), in);
    ASSERT_TRUE(out.has_value());
    const double before = psnr(noisy.frames[1], clean.frames[1]);
    const double after = psnr(to_bytes(out->centre), clean.frames[1]);
    EXPECT_GT(after, before + 2.0) << "PSNR " << before << " dB before, " << after << " after";
    std::printf("PSNR of one pass: %.2f dB before, %.2f dB after\n", before, after);
  }
}

}  // namespace
}  // namespace lumivex::test::kernels::collab::fused
