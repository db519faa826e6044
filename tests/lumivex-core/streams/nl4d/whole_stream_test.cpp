// A whole NL4D stream against the CPU model of its stages: a noisy pan across
// a photograph, pushed through a luma and a chroma stream with the "base"
// preset's settings (the noise measured, the noise map on, the motion fields
// regularised, the pooled threshold), every frame it hands out, by its pushes
// and by its flush, compared with the model's frame within the bounds the
// model gives each pixel. The chroma stream's frame is one whose last
// reference column and row are moved onto its edge. The model's schedule
// (which passes run, what they clear, which slot is due) is its own; what the
// services measure for each pass (the ring, its motion fields and
// confidences, level 0 of its luma pyramid, its noise estimates, curve and
// cell classes) the model reads from a second stream fed the same frames,
// whose services the test steps through the same window positions. The
// motion search and the noise measurement have their own references in the
// motion and noise tests.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "analysis/motion/layout.hpp"
#include "lumivex-core/kernels/collab/fused/bound_check.hpp"
#include "lumivex-core/streams/nl4d/nl4d_support.hpp"
#include "lumivex-core/streams/nl4d/stream_model.hpp"
#include "support/device.hpp"
#include "support/nl4d_defaults.hpp"
#include "support/stream_support.hpp"

namespace lumivex::test::streams::nl4d {
namespace {

using core::FrameOutput;
using core::PlaneView;
using core::settings::Depth;
using core::settings::StreamKind;

constexpr uint32_t kFrames = 7;

struct Case {
  const char* name;
  StreamKind kind;
  uint32_t radius, width, height;
};

// The planes of the stream's kind of one pixel of the photograph: its luma,
// or its two colour differences (BT.601, full range, 0.5 for grey).
std::vector<double> planes_of(const uint8_t* rgb, StreamKind kind) {
  const double r = rgb[0] / 255.0, g = rgb[1] / 255.0, b = rgb[2] / 255.0;
  const double y = 0.299 * r + 0.587 * g + 0.114 * b;
  if (kind == StreamKind::Luma) return {y};
  return {0.5 + 0.564 * (b - y), 0.5 + 0.713 * (r - y)};
}

// The clip, 12-bit samples as wire bytes, plane by plane: the upper quarter
// a window panned across the photograph by (2, 1) pixels per frame, the rest
// a still background of four flat stripes (whose quadrants give the noise
// analysis its curve and its flat cells), Gaussian noise of 10/255 of full
// scale (16/255 in the second colour difference, so that each lane needs its
// own noise) from a fixed seed over all of it. Twelve bits make exact ties between
// patch distances rare.
std::vector<std::vector<std::vector<uint8_t>>> clip_of(const Case& c, const Photo& photo,
                                                       uint32_t x0, uint32_t y0) {
  std::mt19937 rng(11);
  std::normal_distribution<double> noise(0.0, 1.0);
  const double deviations[] = {4095.0 * 10.0 / 255.0, 4095.0 * 16.0 / 255.0};
  const double stripes[] = {0.3, 0.45, 0.7, 0.85};  // inside bins 4, 7, 11 and 13
  const size_t channels = c.kind == StreamKind::Luma ? 1 : 2;
  std::vector<std::vector<std::vector<uint8_t>>> frames;
  for (uint32_t k = 0; k < kFrames; ++k) {
    std::vector<std::vector<uint8_t>> planes(channels);
    for (size_t ch = 0; ch < channels; ++ch) {
      for (uint32_t y = 0; y < c.height; ++y) {
        for (uint32_t x = 0; x < c.width; ++x) {
          // The second colour difference's stripes run the other way.
          double v = stripes[ch == 0 ? std::min(x / 48, 3u) : 3 - std::min(x / 48, 3u)];
          if (y < c.height / 4) {
            const uint8_t* rgb =
                &photo.rgb[(size_t{y0 + y + k} * photo.width + x0 + x + 2 * k) * 3];
            v = planes_of(rgb, c.kind)[ch];
          }
          const auto sample = static_cast<uint16_t>(
              std::clamp<long>(std::lround(v * 4095.0 + deviations[ch] * noise(rng)), 0, 4095));
          planes[ch].push_back(static_cast<uint8_t>(sample & 0xff));
          planes[ch].push_back(static_cast<uint8_t>(sample >> 8));
        }
      }
    }
    frames.push_back(std::move(planes));
  }
  return frames;
}

// The model's settings from the stream's parameters. Every parameter is
// bound by name, so one the stream gains does not compile here until the
// model is told what it does.
StreamSettings settings_of(const Case& c, const core::model::Nl4dParams& p,
                           const core::analysis::motion::MotionCtx& m) {
  const auto& [services, temporal_radius, refine, spatial_radius, lambda_ht, c_min, kaiser_beta,
               field_lambda, flat_boost, chroma_flat_boost, shadow_soften, flat_texture_cut,
               noise_map, pooled] = p;
  // The texture cut acts through the services' cell classes, which the
  // model takes from the shadow stream as they are.
  (void)flat_texture_cut;
  return {.width = c.width,
          .height = c.height,
          .radius = temporal_radius,
          .channels = c.kind == StreamKind::Luma ? 1u : 2u,
          .refine = refine,
          .spatial_radius = spatial_radius,
          .lambda_ht = lambda_ht,
          .c_min = c_min,
          .kaiser_beta = kaiser_beta,
          .field_lambda = field_lambda,
          .noise_map = noise_map,
          .pooled = pooled,
          .flat_boost = flat_boost,
          .shadow_soften = shadow_soften,
          .chroma_flat_boost = chroma_flat_boost,
          .sigma_override = services.noise->sigma_override,
          .thsad_scale = services.noise->thsad_scale,
          .blksize = m.blksize,
          .blk_step = m.step,
          .blocks_x = m.blocks_x,
          .blocks_y = m.blocks_y};
}

// What the services of `shadow` give the pass at `position`.
std::optional<CapturedPass> capture(const Case& k, core::streams::nl4d::Nl4dDenoiser& shadow,
                                    uint32_t position, uint8_t zero_mode) {
  auto view = shadow.ring_view_at(position);
  EXPECT_TRUE(view) << view.error().chain();
  auto ctx = shadow.services().motion_ctx();
  EXPECT_TRUE(ctx);
  if (!view || !ctx) return std::nullopt;
  gpu::GpuClient& client = shadow.services().client();
  CapturedPass c;
  c.zero_mode = zero_mode;
  c.ring = read_back<float>(client, view->ring);
  c.mv_field = read_back<int32_t>(client, view->mv_field);
  c.confidence = read_back<float>(client, view->confidence);
  c.neighbour_slots = view->neighbour_slots;
  c.centre_slot = view->centre_slot;
  c.mv_stride = view->mv_stride;
  c.conf_stride = view->conf_stride;
  const auto pyramid = read_back<float>(client, view->pyramid);
  for (uint32_t slot = 0; slot < view->ring_len; ++slot) {
    const uint64_t at = core::analysis::motion::pyramid_slot_byte_offset(
                            k.width, k.height, view->ring_len, 0, slot, (*ctx)->alignment) /
                        4;
    c.luma[slot].assign(pyramid.begin() + at, pyramid.begin() + at + size_t{k.width} * k.height);
  }
  const auto& noise = shadow.services().noise().model();
  c.temporal_sigma = noise.temporal_estimator.history();
  c.floor_sigma = noise.plain_floor_estimator.history();
  if (noise.last_noise_curve) c.curve = noise.last_noise_curve->bins;
  if (noise.last_quarter_classes) {
    c.cells.emplace();
    for (const auto& cell : noise.last_quarter_classes->cells) {
      c.cells->push_back({cell.cell_class, cell.level});
    }
  }
  c.sigma0 = shadow.services().noise().sigma0();
  return c;
}

void compare(const FrameOutput& got, const kernels::collab::fused::ModelFrame& want,
             const std::string& what) {
  ASSERT_TRUE(got.is_float()) << what;
  const auto& samples = std::get<std::vector<float>>(got.data);
  ASSERT_EQ(samples.size(), want.value.size()) << what;
  kernels::collab::fused::BoundCheck check;
  uint64_t unchecked = 0;
  for (size_t p = 0; p < samples.size(); ++p) {
    check.check(samples[p], want.value[p], want.bound[p], what + " pixel " + std::to_string(p));
    unchecked += std::isinf(want.bound[p]) ? 1 : 0;
  }
  check.expect_none(what);
  EXPECT_LE(unchecked, samples.size() / 5) << what << ": near ties leave too many pixels unchecked";
  std::printf("%s: %llu of %zu pixels unchecked, bounds used up to %.2f\n", what.c_str(),
              static_cast<unsigned long long>(unchecked), samples.size(), check.used);
}

class Nl4dWholeStreams : public DeviceTest, public ::testing::WithParamInterface<Case> {};

TEST_P(Nl4dWholeStreams, EveryFrameMatchesTheModelOfItsStages) {
  const Case& c = GetParam();
  const uint32_t r = c.radius, slots = 2 * r + 1;
  const auto photo = load_kodak("kodim13.ppm");
  if (!photo) LMX_MISSING("the Kodak photographs of LUMIVEX_TEST_DATA are missing");
  const auto clip = clip_of(c, *photo, 150, 150);
  // The preset's spatial radius of 9 asks nothing more of the stages than
  // 4 does, and takes the model twice as long.
  core::Nl4dOptions options = base_nl4d_options();
  options.spatial_radius = 4;
  auto params = stream_params(stream_options(c.kind, r, options, std::nullopt));
  ASSERT_TRUE(params) << params.error().chain();
  LMX_NL4D_OR_SKIP(stream, *params, c.width, c.height, std::nullopt);
  LMX_NL4D_OR_SKIP(shadow, *params, c.width, c.height, std::nullopt);
  auto ctx = shadow.services().motion_ctx();
  ASSERT_TRUE(ctx);
  StreamModel model(settings_of(c, *params, **ctx));

  // The model's schedule: the first full window runs the passes at
  // positions 0 (clearing every slot) to r, every later push the pass at r
  // (clearing the newest frame's slot); once more than r passes ran, the
  // frame at position 0 is due, r + 1 slots after the last pass's centre.
  uint32_t last_centre = 0;
  const auto run = [&](uint32_t position, uint8_t zero) {
    auto captured = capture(c, shadow, position, zero);
    if (!captured) return false;
    model.pass(*captured);
    last_centre = captured->centre_slot;
    return true;
  };
  uint32_t handed_out = 0;
  for (uint32_t k = 0; k < kFrames; ++k) {
    const std::vector<PlaneView> planes(clip[k].begin(), clip[k].end());
    ASSERT_TRUE(stream.push_frame_wire(planes, Depth::Twelve));
    ASSERT_TRUE(shadow.push_frame_wire(planes, Depth::Twelve));
    auto submitted = stream.denoise_submit();
    ASSERT_TRUE(submitted) << submitted.error().chain();
    if (k + 1 >= slots) {
      if (model.passes() == 0) {
        for (uint32_t position = 0; position <= r; ++position) {
          ASSERT_TRUE(run(position, position == 0 ? 0 : 2));
        }
      } else {
        ASSERT_TRUE(run(r, 1));
      }
    }
    const bool due = model.passes() > r;
    ASSERT_EQ(submitted->has_value(), due) << "push " << k;
    if (!due) continue;
    auto frame = std::move(**submitted).wait();
    ASSERT_TRUE(frame) << frame.error().chain();
    compare(*frame, model.normalise((last_centre + r + 1) % slots),
            std::string(c.name) + " frame " + std::to_string(handed_out++));
  }

  // The flush: the passes at r + 1 .. 2r, then the frames at positions 1 .. 2r.
  std::vector<FrameOutput> flushed;
  ASSERT_TRUE(stream.flush([&](FrameOutput f) { flushed.push_back(std::move(f)); }));
  for (uint32_t position = r + 1; position <= 2 * r; ++position) ASSERT_TRUE(run(position, 2));
  ASSERT_EQ(flushed.size(), 2 * r);
  for (uint32_t position = 1; position <= 2 * r; ++position) {
    compare(flushed[position - 1], model.normalise((kFrames + position) % slots),
            std::string(c.name) + " frame " + std::to_string(handed_out++) + " (flushed)");
  }
  EXPECT_EQ(handed_out, kFrames);
  // The stages the model checks all took part.
  std::printf(
      "%s: %u passes, %u following the noise curve, %u with a strength map (%u of flat "
      "chroma cells); %u of %u groups on a trajectory grid\n",
      c.name, model.passes(), model.curve_passes(), model.map_passes(), model.chroma_map_passes(),
      model.grid_groups(), model.groups());
  // A luma stream follows the curve and builds the level-and-class map, a
  // chroma stream builds the map of flat cells and never follows the curve.
  if (c.kind == StreamKind::Luma) {
    EXPECT_GT(model.curve_passes(), 0u);
    EXPECT_GT(model.map_passes(), 0u);
  } else {
    EXPECT_EQ(model.curve_passes(), 0u);
    EXPECT_GT(model.chroma_map_passes(), 0u);
  }
  EXPECT_GT(model.grid_groups(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Streams, Nl4dWholeStreams,
    ::testing::Values(Case{"luma_r1", StreamKind::Luma, 1, 160, 128},
                      Case{"luma_r2", StreamKind::Luma, 2, 160, 128},
                      Case{"chroma_r1_edge_references", StreamKind::Chroma, 1, 150, 118}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace lumivex::test::streams::nl4d
