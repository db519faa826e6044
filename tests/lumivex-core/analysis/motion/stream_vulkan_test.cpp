// Motion stages of a real stream on the Vulkan CPU adapter: a texture moving
// by a known number of pixels per frame gives exactly those vectors on the
// interior blocks, directly and chained, the warped neighbours equal the
// centre frame there, and their confidence is 1; every motion kernel is
// compiled when the stream is built, and its frames compile nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "analysis/motion/layout.hpp"
#include "quality/photo_clip.hpp"
#include "streams/nlmeans/denoiser.hpp"
#include "support/require.hpp"
#include "support/stream_support.hpp"

namespace lumivex::core::settings {
namespace {

class MotionStream : public test::DeviceTest {};

constexpr uint32_t kW = 96, kH = 48, kMargin = 40;

// A smooth texture with no repeats: random values on a lattice every 5
// pixels, interpolated bilinearly, so that its coarse pyramid levels match
// as the full frames do.
uint8_t texture_at(uint32_t x, uint32_t y) {
  const auto lattice = [](uint32_t i, uint32_t j) {
    return static_cast<float>(((i * 2654435761u) ^ (j * 40503u * 2246822519u)) % 241u);
  };
  const uint32_t i = x / 5, j = y / 5;
  const float fx = static_cast<float>(x % 5) / 5.0f, fy = static_cast<float>(y % 5) / 5.0f;
  const float top = lattice(i, j) * (1 - fx) + lattice(i + 1, j) * fx;
  const float bottom = lattice(i, j + 1) * (1 - fx) + lattice(i + 1, j + 1) * fx;
  return static_cast<uint8_t>(top * (1 - fy) + bottom * fy + 0.5f);
}

// Frame t of the texture moving by (vx, vy) pixels per frame, cut from a
// larger canvas so that nothing is clamped.
std::vector<uint8_t> moving_texture(int32_t vx, int32_t vy, int32_t t) {
  std::vector<uint8_t> plane(kW * kH);
  for (int32_t y = 0; y < static_cast<int32_t>(kH); ++y) {
    for (int32_t x = 0; x < static_cast<int32_t>(kW); ++x) {
      plane[static_cast<size_t>(y) * kW + static_cast<size_t>(x)] =
          texture_at(static_cast<uint32_t>(x - vx * t + 2 * static_cast<int32_t>(kMargin)),
                     static_cast<uint32_t>(y - vy * t + static_cast<int32_t>(kMargin)));
    }
  }
  return plane;
}

template <class T>
std::vector<T> read(streams::nlmeans::NlmDenoiser& s, const gpu::GpuBuffer& buffer) {
  auto bytes = s.client().read_blocking(buffer.whole());
  EXPECT_TRUE(bytes) << bytes.error().chain();
  std::vector<T> out(bytes ? bytes->size() / sizeof(T) : 0);
  if (bytes) std::memcpy(out.data(), bytes->data(), out.size() * sizeof(T));
  return out;
}

// A luma stream of the hq variant with motion compensation, patch and
// search radius 1 and the given noise, so that what it finds is the
// motion search's.
model::NlmParams compensated_params(uint32_t temporal_radius, float sigma) {
  model::NlmParams p = test::spatial_params(settings::StreamKind::Luma);
  p.temporal_radius = temporal_radius;
  p.patch_radius = 1;
  p.search_radius = 1;
  p.motion_compensation = settings::MotionCompensationMode::with(
      settings::MotionSearch{16, 8, 4, 2, settings::MotionEstimation::automatic()});
  p.hq = settings::HqParams{.sigma_override = sigma, .temporal_confidence = true};
  return p;
}

struct Case {
  const char* name;
  uint32_t temporal_radius;
  int32_t vx, vy;
  uint32_t first_row, last_row;  // block rows that stay inside the frame, moved or not
};

TEST_F(MotionStream, KnownMotionGivesItsVectorsAlignedNeighboursAndFullConfidence) {
  const Case cases[] = {
      {"direct, r 2, (3, 1) per frame", 2, 3, 1, 1, 3},
      // Chained: every adjacent pair moves by 5, so the farthest neighbours
      // are 15 pixels away.
      {"chained, r 3, (5, 0) per frame", 3, 5, 0, 0, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const model::NlmParams p = compensated_params(c.temporal_radius, 0.01f);
    LMX_STREAM_OR_SKIP(s, p, kW, kH, settings::Depth::Eight);
    ASSERT_EQ(s.motion().layout().chains, c.temporal_radius > 2);
    EXPECT_TRUE(s.motion().kernels().prepared());
    const uint64_t compiled = s.client().stats().compiles + s.client().stats().cache_loads;
    // Enough frames that the window holds no repeat of the first one.
    const int32_t r = static_cast<int32_t>(c.temporal_radius);
    for (int32_t t = 0; t < 3 * r + 2; ++t) {
      const std::vector<uint8_t> frame = moving_texture(c.vx, c.vy, t);
      const PlaneView planes[] = {frame};
      ASSERT_TRUE(s.push_frame_wire(planes, settings::Depth::Eight));
      auto pending = s.denoise_submit();
      ASSERT_TRUE(pending) << pending.error().chain();
      if (pending->has_value()) {
        ASSERT_TRUE(std::move(**pending).wait());
      }
    }
    EXPECT_EQ(s.client().stats().compiles + s.client().stats().cache_loads, compiled);
    const analysis::motion::MotionCtx& ctx = *s.motion().layout().mc_ctx;
    const auto fields = read<int32_t>(s, s.motion().buffers().mv_field);
    const auto confidence = read<float>(s, s.motion().buffers().confidence_buf);
    const auto input = read<float>(s, s.input());
    const auto compensated = read<float>(s, s.motion().buffers().compensated_input);
    const uint32_t centre = s.window().position_slot(r);
    const size_t frame = size_t{kW} * kH;
    for (int32_t d = -r; d <= r; ++d) {
      if (d == 0) continue;
      const uint32_t k = static_cast<uint32_t>(d < 0 ? d + r : d + r - 1);
      const uint32_t slot = s.window().position_slot(r + d);
      const int32_t want_x = c.vx * d, want_y = c.vy * d;
      const size_t mv = k * ctx.mv_field_stride() / 4;
      const size_t conf = k * ctx.confidence_stride() / 4;
      for (uint32_t by = c.first_row; by <= c.last_row; ++by) {
        for (uint32_t bx = 0; bx < ctx.blocks_x; ++bx) {
          // The block and its match both lie inside the frame.
          const int32_t x0 = static_cast<int32_t>(bx * ctx.step);
          const int32_t side = static_cast<int32_t>(ctx.blksize);
          if (std::min(x0, x0 + want_x) < 0 ||
              std::max(x0, x0 + want_x) + side > static_cast<int32_t>(kW)) {
            continue;
          }
          const size_t b = size_t{by} * ctx.blocks_x + bx;
          SCOPED_TRACE("d " + std::to_string(d) + ", block " + std::to_string(bx) + ", " +
                       std::to_string(by));
          EXPECT_EQ(fields[mv + 2 * b], want_x);
          EXPECT_EQ(fields[mv + 2 * b + 1], want_y);
          EXPECT_EQ(confidence[conf + b], 1.0f);
          // The warped neighbour is the centre frame over the block's cell.
          for (uint32_t y = by * ctx.step; y < (by + 1) * ctx.step && y < kH; ++y) {
            for (uint32_t x = bx * ctx.step; x < (bx + 1) * ctx.step; ++x) {
              ASSERT_EQ(compensated[slot * frame + y * kW + x], input[centre * frame + y * kW + x])
                  << "pixel " << x << ", " << y;
            }
          }
        }
      }
    }
  }
}

TEST_F(MotionStream, NoisyPanOfAPhotographFindsThePanWithinTheMainSearch) {
  // A pan of (2, 1) pixels a frame is (1, 0.5) on the coarse level, where
  // the true vector's sum loses to wrong places; the fine search around
  // such a seed no longer reached the pan, and the main pass lost those
  // blocks' neighbours. On this clip 5.5% of the inner blocks ended more
  // than the main search's radius of 2 from the pan one frame away, in
  // textured parts, and 15% of a chain's, which adds up adjacent pairs
  // searched the same way (now under 1% and 9.2%: what a chain still misses
  // was not traced here).
  struct PanCase {
    const char* name;
    uint32_t temporal_radius;
    uint32_t missed_percent;  // at most
  };
  const PanCase cases[] = {{"direct, r 1", 1, 1}, {"chained, r 3", 3, 11}};
  constexpr uint32_t kPanW = 320, kPanH = 180;
  constexpr int32_t kReach = 2;
  const auto photo = quality::load_kodak("kodim05.ppm");
  ASSERT_TRUE(photo) << "the photographs of data/ (data/README.md)";
  for (const PanCase& c : cases) {
    SCOPED_TRACE(c.name);
    const int32_t r = static_cast<int32_t>(c.temporal_radius);
    const uint32_t frames = 2 * c.temporal_radius + 3;
    const quality::LumaClip noisy = quality::add_noise(
        quality::pan_luma(quality::mirrored(*photo), kPanW, kPanH, frames, 120, 200, 2, 1), 10.0,
        11);
    const model::NlmParams p = compensated_params(c.temporal_radius, 10.0f / 255.0f);
    LMX_STREAM_OR_SKIP(s, p, kPanW, kPanH, settings::Depth::Eight);
    ASSERT_EQ(s.motion().layout().chains, c.temporal_radius > 2);
    const analysis::motion::MotionCtx& ctx = *s.motion().layout().mc_ctx;
    const uint32_t inner_x = analysis::motion::inner_blocks(kPanW, ctx, ctx.blocks_x);
    const uint32_t inner_y = analysis::motion::inner_blocks(kPanH, ctx, ctx.blocks_y);
    uint32_t blocks = 0, missed = 0;
    for (uint32_t t = 0; t < frames; ++t) {
      const PlaneView planes[] = {noisy.frames[t]};
      ASSERT_TRUE(s.push_frame_wire(planes, settings::Depth::Eight));
      auto pending = s.denoise_submit();
      ASSERT_TRUE(pending) << pending.error().chain();
      if (!pending->has_value()) continue;
      ASSERT_TRUE(std::move(**pending).wait());
      const auto fields = read<int32_t>(s, s.motion().buffers().mv_field);
      // Neighbour d shows the picture 2d pixels left and d up. A repeat
      // padding the clip's start weighs 0 in the main pass and gets no
      // search, so its field holds no vectors of this frame.
      for (int32_t d = -r; d <= r; ++d) {
        if (d == 0 || s.services().pads(r + d)) continue;
        const uint32_t k = static_cast<uint32_t>(d < 0 ? d + r : d + r - 1);
        const int32_t want_x = -2 * d, want_y = -d;
        const size_t mv = k * ctx.mv_field_stride() / 4;
        for (uint32_t by = 0; by < inner_y; ++by) {
          for (uint32_t bx = 0; bx < inner_x; ++bx) {
            // The block's match lies inside the frame too.
            const int32_t x0 = static_cast<int32_t>(bx * ctx.step) + want_x;
            const int32_t y0 = static_cast<int32_t>(by * ctx.step) + want_y;
            const int32_t side = static_cast<int32_t>(ctx.blksize);
            if (x0 < 0 || y0 < 0 || x0 + side > static_cast<int32_t>(kPanW) ||
                y0 + side > static_cast<int32_t>(kPanH)) {
              continue;
            }
            const size_t b = size_t{by} * ctx.blocks_x + bx;
            ++blocks;
            missed += std::abs(fields[mv + 2 * b] - want_x) > kReach ||
                      std::abs(fields[mv + 2 * b + 1] - want_y) > kReach;
          }
        }
      }
    }
    ASSERT_GT(blocks, 0u);
    EXPECT_LE(missed * 100, blocks * c.missed_percent)
        << missed << " of " << blocks << " inner blocks more than 2 pixels from the pan";
  }
}

}  // namespace
}  // namespace lumivex::core::settings
