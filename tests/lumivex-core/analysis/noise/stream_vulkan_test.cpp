// Automatic noise measurement in the NL-means stream on the Vulkan CPU
// adapter: the form its kernels take there, the stages every pushed frame
// queues, the measured level of clips with known Gaussian noise (spatially
// and from frame pairs), the fold of the measurements into strength, offsets
// and sigma0, and the reset.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "analysis/noise/estimator.hpp"
#include "analysis/noise/reading.hpp"
#include "analysis/noise/spatial.hpp"
#include "kernels/noise/noise_form.hpp"
#include "streams/nlmeans/denoiser.hpp"
#include "support/buffers.hpp"
#include "support/device.hpp"
#include "support/stream_support.hpp"

namespace lumivex::core::settings {
namespace {

class NoiseStream : public test::DeviceTest {};

constexpr uint32_t kW = 128, kH = 96;

model::NlmParams measured_params(uint32_t temporal_radius, bool windowed) {
  model::NlmParams p = test::spatial_params(settings::StreamKind::Luma);
  p.temporal_radius = temporal_radius;
  // The smallest window: what is tested is the measurement, and each window
  // kernel is a compile of its own.
  p.search_radius = 1;
  p.patch_radius = 1;
  p.strength = 0.45f;
  p.hq = settings::HqParams{.auto_strength = true,
                            .noise_floor = true,
                            .temporal_confidence = false,
                            .windowed_noise_estimation = windowed};
  return p;
}

// `count` frames of a flat mid-grey picture with independent Gaussian noise
// of `sigma` (8-bit units) each.
test::Clip noisy_flat(uint32_t count, double sigma, uint32_t seed) {
  test::Clip clean{kW, kH,
                   std::vector<std::vector<uint8_t>>(count, std::vector<uint8_t>(kW * kH, 128))};
  return test::add_noise(clean, sigma, seed);
}

// The main pass's weight normaliser for strength h (8-bit units) and patch
// radius 1, 65025 / (3 h^2 3^2), and the noise correlation factors of the
// table (0, 1), (0.3, 1.05), (0.5, 1.25), (0.65, 1.45), worked out by hand:
// independent of the engine's arithmetic, so compared within a relative 1e-6.
double normaliser(double h) { return 65025.0 / (3.0 * h * h * 9.0); }
constexpr double kFactorAt04 = 1.15;   // 1.05 + (0.4 - 0.3) / (0.5 - 0.3) x (1.25 - 1.05)
constexpr double kFactorAtTop = 1.45;  // 0.65 and above
double within(double want) { return 1e-6 * std::abs(want); }

Result<void> push(streams::nlmeans::NlmDenoiser& s, const std::vector<uint8_t>& plane) {
  const PlaneView planes[] = {plane};
  return s.push_frame_wire(planes, settings::Depth::Eight);
}

Result<void> push_and_collect(streams::nlmeans::NlmDenoiser& s, const std::vector<uint8_t>& plane) {
  if (auto ok = push(s, plane); !ok) return ok;
  auto pending = s.denoise_submit();
  if (!pending) return std::unexpected(pending.error());
  if (*pending) {
    auto frame = std::move(**pending).wait();
    if (!frame) return std::unexpected(frame.error());
  }
  return {};
}

// A frame's measurements are queued when a window position first reads them
// (the output's noise update reads the centre and the statistics of the frame
// after it, whose reading stands in for a centre without one, and an NL-means
// output the next centre's before its main pass), each once while the frame
// is in the ring; a push queues only its upload, and the first frame since a
// reset its measurement too, for the seed.
TEST_F(NoiseStream, MeasurementsAreQueuedWhenFirstRead) {
  LMX_STREAM_OR_SKIP(s, measured_params(1, true), kW, kH, settings::Depth::Eight);
  model::LaunchTrace trace;
  s.set_launch_trace(&trace);
  const test::Clip clip = noisy_flat(3, 10.0, 1);
  const auto first = [&](size_t n) {
    return std::vector<std::string>(
        trace.names().begin(),
        trace.names().begin() + static_cast<std::ptrdiff_t>(std::min(n, trace.names().size())));
  };
  ASSERT_TRUE(push(s, clip.frames[0]));
  // Then repeated once to fill the window.
  EXPECT_EQ(trace.names(), (std::vector<std::string>{"gpu_unpack_wire", "nlm_noise_partial",
                                                     "nlm_noise_reduce", "gpu_copy"}));
  trace.clear();
  ASSERT_TRUE(push(s, clip.frames[1]));
  EXPECT_EQ(trace.names(), (std::vector<std::string>{"gpu_unpack_wire"}));
  // The centre is the repeat: measured, no statistics against the frame it
  // repeats; frame 1 is compared with it, and that reading stands in for the
  // centre's. Then the next centre, frame 1, is measured, its statistics
  // there already.
  trace.clear();
  auto pending = s.denoise_submit();
  ASSERT_TRUE(pending && pending->has_value());
  EXPECT_EQ(first(6), (std::vector<std::string>{
                          "nlm_noise_partial", "nlm_noise_reduce", "nlm_temporal_stats_zero",
                          "nlm_temporal_noise_matched", "nlm_noise_partial", "nlm_noise_reduce"}));
  EXPECT_EQ(std::count(trace.names().begin(), trace.names().end(), "nlm_temporal_noise_matched"),
            1);
  EXPECT_TRUE(std::move(**pending).wait());
  // Read again, nothing is measured again.
  trace.clear();
  ASSERT_TRUE(s.update_noise_estimate(1));
  EXPECT_TRUE(trace.names().empty());
  // The next centre is frame 1, measured already; frame 2 is compared with it.
  ASSERT_TRUE(push(s, clip.frames[2]));
  trace.clear();
  ASSERT_TRUE(s.update_noise_estimate(1));
  EXPECT_EQ(trace.names(), (std::vector<std::string>{"nlm_temporal_noise_matched"}));
}

// The seed of the first frame is the frame level of Immerkaer's estimate:
// within a few percent of the true deviation, and the strength follows it.
TEST_F(NoiseStream, SpatialLevelOfKnownGaussianNoise) {
  for (double sigma : {5.0, 10.0, 20.0}) {
    SCOPED_TRACE("sigma " + std::to_string(sigma));
    LMX_STREAM_OR_SKIP(s, measured_params(0, true), kW, kH, settings::Depth::Eight);
    const test::Clip clip = noisy_flat(1, sigma, 7);
    ASSERT_TRUE(push(s, clip.frames[0]));
    const float truth = static_cast<float>(sigma / 255.0);
    EXPECT_NEAR(s.sigma0(), truth, 0.03f * truth);
    const double h = double{s.sigma0()} * 0.45 * 255.0;
    EXPECT_NEAR(s.h2_inv_norm(), normaliser(h), within(normaliser(h)));
    // The block percentile sits below the frame level but near it.
    const auto& floor = s.noise_model().floor_estimator.history();
    ASSERT_TRUE(floor);
    EXPECT_LT((*floor)[0], s.sigma0());
    EXPECT_GT((*floor)[0], 0.85f * truth);
    EXPECT_EQ(s.base_noise_offset(), 9.0f * (6.0f * ((*floor)[0] * (*floor)[0])));
    ASSERT_TRUE(push_and_collect(s, clip.frames[0]));
  }
}

// A static picture with fresh noise in every frame: the temporal reading of
// the centre frame against its predecessor measures the same deviation, with
// no correlation along x, once the centre has a real predecessor.
class NoiseReadingForms : public test::VulkanTest {};

// A reading that measures temporal noise with the quadrant fields compiles
// its block sums and both temporal statistics in the form the device is
// given: on the CPU adapter of eight lanes the fewer-reads form, in groups of
// eight lanes.
TEST_F(NoiseReadingForms, TheCpuAdapterMeasuresInEightLaneGroups) {
  const bool cpu_of_eight =
      client().props().traits.lane_serial_storage_reads && client().props().subgroup_size == 8;
  const kernels::DeviceForm form = kernels::kernel_forms_for(client().props()).noise;
  EXPECT_EQ(form == kernels::DeviceForm::FewerReads, cpu_of_eight);
  model::ServiceParams params;
  params.temporal_radius = 1;
  params.noise = model::ServiceNoise{};
  auto reading = analysis::noise::NoiseReading::create(
      client(), params, {.width = kW, .height = kH, .slots = 3}, 16,
      {.luma_fields = true, .flat_texture_cut = std::nullopt, .form = form});
  ASSERT_TRUE(reading) << reading.error().chain();
  auto specs = reading->kernel_specs();
  ASSERT_TRUE(specs) << specs.error().chain();
  int measured = 0;
  for (const gpu::KernelSpec& spec : *specs) {
    if (!spec.name.starts_with("nlm_noise_partial") &&
        !spec.name.starts_with("nlm_temporal_noise_")) {
      continue;
    }
    ++measured;
    EXPECT_EQ(spec.uses_subgroups, cpu_of_eight) << spec.name;
  }
  EXPECT_EQ(measured, 3) << "the block sums and both temporal statistics";
}

TEST_F(NoiseStream, TemporalLevelOfKnownGaussianNoise) {
  LMX_STREAM_OR_SKIP(s, measured_params(1, false), kW, kH, settings::Depth::Eight);
  const test::Clip clip = noisy_flat(3, 10.0, 3);
  const float truth = 10.0f / 255.0f;
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(push_and_collect(s, clip.frames[i]));
  // The centre so far was the first frame or its repeat, with no frame
  // before it: read against its own repeats, which on noise alone leave the
  // noise as another frame does.
  ASSERT_TRUE(s.noise_model().temporal_estimator.history());
  EXPECT_NEAR((*s.noise_model().temporal_estimator.history())[0], truth, 0.1f * truth);
  ASSERT_TRUE(push_and_collect(s, clip.frames[2]));
  const auto& temporal = s.noise_model().temporal_estimator.history();
  ASSERT_TRUE(temporal);
  EXPECT_NEAR((*temporal)[0], truth, 0.05f * truth);
  ASSERT_TRUE(s.noise_correlation());
  EXPECT_LT(*s.noise_correlation(), 0.1f);
  auto reading = s.read_temporal_noise(s.window().position_slot(1));
  ASSERT_TRUE(reading) << reading.error().chain();
  ASSERT_TRUE(reading->valid());
  // A flat block matches equally well at every shift: when the edge of the
  // search wins, the best shift inside it stands in, and nearly every block
  // counts.
  EXPECT_GT(reading->stats->coverage, 0.7f);
  EXPECT_FALSE(reading->curve) << "an NL-means stream asks for no quadrant fields";
  EXPECT_NEAR(s.sigma0(), truth, 0.05f * truth);
}

// A stream asking for the quadrant fields (as the NL4D stream does): three
// static bands of brightness (32 rows each, so no quadrant straddles two) with
// the same noise give a flat noise curve and mostly flat cells. After a cut,
// the centre's reading is not valid: the curve and cells stay, unless the
// estimate is windowed.
TEST_F(NoiseStream, QuadrantFieldsGiveTheCurveAndTheCells) {
  test::Clip scenes{kW, kH, std::vector<std::vector<uint8_t>>(5, std::vector<uint8_t>(kW * kH))};
  for (size_t f = 0; f < scenes.frames.size(); ++f) {
    const uint32_t cut = f < 3 ? 0 : 60;
    for (uint32_t y = 0; y < kH; ++y) {
      for (uint32_t x = 0; x < kW; ++x) {
        scenes.frames[f][y * kW + x] = static_cast<uint8_t>(60 + cut + 60 * (y / 32));
      }
    }
  }
  const test::Clip clip = test::add_noise(scenes, 6.0, 5);
  for (bool windowed : {false, true}) {
    SCOPED_TRACE(windowed ? "windowed" : "smoothed");
    LMX_STREAM_OR_SKIP(s, measured_params(1, windowed), kW, kH, settings::Depth::Eight);
    ASSERT_TRUE(s.set_luma_fields(true));
    s.set_flat_texture_cut(0.21f);
    for (size_t f = 0; f < 3; ++f) ASSERT_TRUE(push_and_collect(s, clip.frames[f]));
    const auto& curve = s.noise_model().last_noise_curve;
    ASSERT_TRUE(curve);
    EXPECT_NEAR(curve->median_sigma, 6.0f / 255.0f, 0.1f * 6.0f / 255.0f);
    for (float bin : curve->bins) EXPECT_NEAR(bin, 1.0f, 0.15f);
    const auto& classes = s.noise_model().last_quarter_classes;
    ASSERT_TRUE(classes);
    EXPECT_EQ(classes->cols, 16u);
    EXPECT_EQ(classes->rows, 12u);
    size_t flat = 0;
    for (const auto& cell : classes->cells)
      flat += cell.cell_class == analysis::noise::QuarterCell::kFlat;
    EXPECT_GT(flat, classes->cells.size() / 2);

    for (size_t f = 3; f < 5; ++f) ASSERT_TRUE(push_and_collect(s, clip.frames[f]));
    EXPECT_EQ(s.noise_model().last_noise_curve.has_value(), !windowed);
    EXPECT_EQ(s.noise_model().last_quarter_classes.has_value(), !windowed);
  }
}

// A pan moves every block, and a textured block's difference in place keeps
// a mean near zero: before the blocks were matched, the picture's motion was
// read as noise (a clean pan of kodim01 by one pixel a frame read 13 levels,
// a sigma of 10 on it 16). Matched, a pan of up to two pixels a frame reads
// the noise a static clip reads; and a picture half of clipped sky (kodim20)
// reads the noise of its unclipped half, where its flat sky read low.
TEST_F(NoiseStream, TemporalLevelOfPannedAndSaturatedPhotographs) {
  const auto door = test::load_kodak("kodim01.ppm");
  const auto plane = test::load_kodak("kodim20.ppm");
  if (!door || !plane) LMX_MISSING("the Kodak test photographs are missing");
  constexpr uint32_t w = 192, h = 128;
  const auto clip = [&](const test::Photo& p, uint32_t y0, int32_t dx, int32_t dy) {
    return test::pan_luma(p, w, h, 3, 150, y0, dx, dy);
  };
  struct Case {
    const char* name;
    test::Clip clip;
    float low, high;  // 8-bit units
  };
  const Case cases[] = {
      {"static", test::add_noise(clip(*door, 80, 0, 0), 10.0, 21), 9.5f, 10.5f},
      {"clean_pan", clip(*door, 80, 2, 1), 0.0f, 2.0f},
      {"pan", test::add_noise(clip(*door, 80, 2, 1), 10.0, 22), 9.5f, 10.5f},
      {"saturated", test::add_noise(clip(*plane, 150, 0, 0), 5.0, 23), 4.5f, 5.5f},
      {"saturated_pan", test::add_noise(clip(*plane, 150, -1, 2), 5.0, 24), 4.5f, 5.5f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LMX_STREAM_OR_SKIP(s, measured_params(1, true), w, h, settings::Depth::Eight);
    for (const auto& frame : c.clip.frames) ASSERT_TRUE(push_and_collect(s, frame));
    const auto& temporal = s.noise_model().temporal_estimator.history();
    const float level = temporal ? (*temporal)[0] * 255.0f : 0.0f;
    RecordProperty(std::string(c.name) + "_level", std::to_string(level));
    EXPECT_GE(level, c.low);
    EXPECT_LE(level, c.high);
  }
}

// The fold's arithmetic on chosen measurements.
TEST_F(NoiseStream, FoldRaisesSmoothsAndDerives) {
  // A residual total whose frame level is about `level`.
  const auto total_for = [](float level) {
    return level * (float(kH - 2) * float(kW - 2) * 6.0f) / 1.2533141f;
  };
  const auto temporal = [](float median, float p25, float correlation) {
    analysis::noise::TemporalNoiseStats t;
    t.sigma_median = {median, 0.0f, 0.0f};
    t.sigma_p25 = {p25, 0.0f, 0.0f};
    t.sigma_floor = t.sigma_p25;
    t.correlation = correlation;
    t.coverage = 1.0f;
    return t;
  };
  const std::array<float, 3> block{0.01f, 0.0f, 0.0f};

  {
    SCOPED_TRACE("blended, spatial only, then a correlated reading");
    LMX_STREAM_OR_SKIP(s, measured_params(0, false), kW, kH, settings::Depth::Eight);
    const std::vector<float> first{total_for(0.02f), 0, 0, 0};
    s.fold_noise_estimate(first, 0, std::nullopt, block);
    const float level0 = analysis::noise::frame_level(first[0], kW, kH);
    EXPECT_EQ(s.sigma0(), level0);
    const double h0 = double{level0} * 0.45 * 255.0;
    EXPECT_NEAR(s.h2_inv_norm(), normaliser(h0), within(normaliser(h0)));
    EXPECT_EQ(s.base_noise_offset(), 9.0f * (6.0f * (0.01f * 0.01f)));
    EXPECT_FALSE(s.noise_correlation());

    // Correlation 0.4 raises the temporal median by 1.15 above the frame
    // level; the estimator moves a fifth of the way.
    s.fold_noise_estimate(first, 0, temporal(0.03f, 0.012f, 0.4f), block);
    const double blended = level0 * 0.8 + 0.03 * kFactorAt04 * 0.2;
    EXPECT_NEAR(s.sigma0(), blended, within(blended));
    const auto& floor = *s.noise_model().floor_estimator.history();
    ASSERT_EQ(floor.size(), 1u);
    const double raised_floor = 0.01 * 0.8 + kFactorAt04 * 0.012 * 0.2;
    EXPECT_NEAR(floor[0], raised_floor, within(raised_floor));
    EXPECT_EQ(*s.noise_model().plain_floor_estimator.history(),
              (std::vector<float>{0.01f * 0.8f + 0.012f * 0.2f}));
    EXPECT_EQ(*s.noise_model().temporal_estimator.history(), (std::vector<float>{0.03f}));
    EXPECT_EQ(s.noise_correlation(), 0.4f);
    // A negative correlation gives factor 1 but is smoothed as it is.
    s.fold_noise_estimate(first, 0, temporal(0.001f, 0.001f, -0.2f), block);
    EXPECT_EQ(s.noise_correlation(), 0.4f * 0.8f + -0.2f * 0.2f);
    // A reading without statistics leaves the correlation and the temporal
    // level alone when not windowed.
    s.fold_noise_estimate(first, 0, std::nullopt, block);
    EXPECT_EQ(s.noise_correlation(), 0.4f * 0.8f + -0.2f * 0.2f);
    EXPECT_TRUE(s.noise_model().temporal_estimator.history());

    s.reset_stream_state();
    EXPECT_FALSE(s.noise_model().level_estimator.history());
    EXPECT_FALSE(s.noise_correlation());
  }
  {
    SCOPED_TRACE("windowed: every fold restarts; a flat frame keeps the floor");
    LMX_STREAM_OR_SKIP(s, measured_params(0, true), kW, kH, settings::Depth::Eight);
    s.fold_noise_estimate(std::vector<float>{total_for(0.02f), 0, 0, 0}, 0,
                          temporal(0.03f, 0.01f, 0.9f), block);
    EXPECT_NEAR(s.sigma0(), 0.03 * kFactorAtTop, within(0.03 * kFactorAtTop));
    s.fold_noise_estimate(std::vector<float>{0, 0, 0, 0}, 0, std::nullopt, std::array<float, 3>{});
    EXPECT_EQ(s.sigma0(), analysis::noise::NoiseEstimator::kFloor);
    EXPECT_GT(s.base_noise_offset(), 0.0f);
    EXPECT_FALSE(s.noise_correlation());
    EXPECT_FALSE(s.noise_model().temporal_estimator.history());
  }
  {
    // Immerkaer's frame level and block floor count texture as noise; the
    // matched reading is what a match leaves. Luma keeps them up to twice
    // the reading (its strengths were set on a frame level that counts the
    // photographs' texture), chroma at the reading; a reading above them
    // still raises them. Luma's floor is the quartile less one block's
    // spread, chroma's the quartile.
    SCOPED_TRACE("texture: the frame level and floor held within reach of the reading");
    for (const auto& [kind, reach] :
         {std::pair{StreamKind::Luma, 2.0f}, std::pair{StreamKind::Chroma, 1.0f}}) {
      model::NlmParams p = measured_params(1, true);
      p.stream_kind = kind;
      LMX_STREAM_OR_SKIP(s, p, kW, kH, settings::Depth::Eight);
      const std::vector<float> totals{total_for(0.1f), total_for(0.1f), 0, 0};
      analysis::noise::TemporalNoiseStats t = temporal(0.02f, 0.015f, 0.0f);
      t.sigma_median[1] = 0.02f;
      t.sigma_p25[1] = 0.015f;
      t.sigma_floor = {0.016f, 0.016f, 0.0f};
      s.fold_noise_estimate(totals, 0, t, std::array<float, 3>{0.08f, 0.08f, 0.0f});
      const auto held = *s.services().noise().levels();
      const float quartile = kind == StreamKind::Luma ? 0.016f : 0.015f;
      for (uint32_t k = 0; k < p.channels(); ++k) {
        EXPECT_EQ(held.level[k], reach * 0.02f) << "channel " << k;
        EXPECT_EQ(held.floor[k], reach * quartile) << "channel " << k;
      }
      t.sigma_median = {0.2f, 0.2f, 0.0f};
      s.fold_noise_estimate(totals, 0, t, std::array<float, 3>{0.08f, 0.08f, 0.0f});
      EXPECT_EQ(s.services().noise().levels()->level[0], 0.2f) << "raised by the reading";
    }
  }
  {
    SCOPED_TRACE("fixed strength, an NL-means pilot guide and a sigma scale");
    model::NlmParams p = measured_params(0, true);
    p.hq->auto_strength = false;
    p.hq->sigma_scale = 2.0f;
    p.strength = 9.0f;
    p.prefilter = settings::PrefilterMode::nlm_spatial(0.4f);
    LMX_STREAM_OR_SKIP(s, p, kW, kH, settings::Depth::Eight);
    s.fold_noise_estimate(std::vector<float>{total_for(0.02f), 0, 0, 0}, 0, std::nullopt, block);
    EXPECT_NEAR(s.h2_inv_norm(), normaliser(9.0), within(normaliser(9.0)));
    EXPECT_EQ(s.sigma0(), analysis::noise::frame_level(total_for(0.02f), kW, kH) * 2.0f);
    // The pilot's guide keeps noise where it found no match: the main pass
    // subtracts the same floor as without it.
    EXPECT_EQ(s.base_noise_offset(), 9.0f * (6.0f * (0.02f * 0.02f)));
    EXPECT_EQ(s.noise_offset(), s.base_noise_offset());
  }
}

// The NL-means pilot filters a frame with the level measured on that frame
// alone: a loud frame's guide is the same after quiet frames (whose level
// the stream's last fold holds when the loud frame arrives) as at the start
// of a reset stream, where a reseed after random access puts it. The pilot
// guides spatial streams; a temporal window measures on its frames and keeps
// no guide. A repeated frame's guide (the bilateral one in a temporal
// window) is its original's.
TEST_F(NoiseStream, PilotGuideOfAFrameIsTheSameAfterAnyHistory) {
  model::NlmParams p = measured_params(0, true);
  p.prefilter = settings::PrefilterMode::nlm_spatial(0.4f);
  LMX_STREAM_OR_SKIP(s, p, kW, kH, settings::Depth::Eight);
  const test::Clip quiet = noisy_flat(3, 3.0, 31);
  const test::Clip loud = noisy_flat(1, 20.0, 32);
  const uint64_t frame_bytes = s.shape().frame_floats() * sizeof(float);
  const auto guide = [&](streams::nlmeans::NlmDenoiser& stream, uint64_t slot) {
    return test::read_back<float>(stream.client(),
                                  stream.reference().view(slot * frame_bytes, frame_bytes));
  };
  const auto newest = [](streams::nlmeans::NlmDenoiser& stream) {
    return (stream.frame_count() - 1) % stream.shape().slots;
  };

  for (const auto& frame : quiet.frames) ASSERT_TRUE(push_and_collect(s, frame));
  ASSERT_TRUE(push(s, loud.frames[0]));
  const std::vector<float> after_quiet = guide(s, newest(s));
  ASSERT_FALSE(after_quiet.empty());
  s.reset_stream_state();
  ASSERT_TRUE(push(s, loud.frames[0]));
  EXPECT_TRUE(guide(s, newest(s)) == after_quiet);

  model::NlmParams temporal = measured_params(1, true);
  temporal.prefilter = settings::PrefilterMode::nlm_spatial(0.4f);
  LMX_STREAM_OR_SKIP(unguided, temporal, kW, kH, settings::Depth::Eight);
  EXPECT_FALSE(unguided.use_reference());
  EXPECT_FALSE(unguided.reference().valid());
  temporal.prefilter = settings::PrefilterMode::bilateral(1.0f, 0.1f);
  LMX_STREAM_OR_SKIP(bilateral, temporal, kW, kH, settings::Depth::Eight);
  ASSERT_TRUE(push(bilateral, loud.frames[0]));  // the frame and its repeat
  const std::vector<float> original =
      guide(bilateral, (newest(bilateral) + bilateral.shape().slots - 1) % bilateral.shape().slots);
  ASSERT_FALSE(original.empty());
  EXPECT_TRUE(guide(bilateral, newest(bilateral)) == original);
}

// After a reset the next frame seeds a new estimate, not a blend with the
// frames before.
TEST_F(NoiseStream, ResetSeedsAFreshEstimate) {
  LMX_STREAM_OR_SKIP(s, measured_params(0, false), kW, kH, settings::Depth::Eight);
  const test::Clip quiet = noisy_flat(2, 4.0, 11);
  const test::Clip loud = noisy_flat(1, 16.0, 12);
  for (const auto& frame : quiet.frames) ASSERT_TRUE(push_and_collect(s, frame));
  s.reset_stream_state();
  ASSERT_TRUE(push(s, loud.frames[0]));
  EXPECT_NEAR(s.sigma0(), 16.0f / 255.0f, 0.03f * 16.0f / 255.0f);
}

}  // namespace
}  // namespace lumivex::core::settings
