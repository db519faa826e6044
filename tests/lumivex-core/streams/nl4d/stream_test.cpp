// The NL4D stream on the Vulkan CPU adapter: what construction builds and
// refuses, the pushes that hand frames out, the flush, and clips of one value
// per frame, which come back within one least significant bit, each frame in
// its own place, for every stream kind. The values of successive frames do
// not lie on a line, so a frame handed out mixed with its neighbours, or in
// another's place, differs from its own value.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <vector>

#include "analysis/motion/regularise.hpp"
#include "kernels/collab/aggregate.hpp"
#include "lumivex-core/kernels/motion/regularise/regularise_reference.hpp"
#include "lumivex-core/streams/nl4d/nl4d_support.hpp"
#include "streams/services.hpp"
#include "support/device.hpp"
#include "support/nl4d_defaults.hpp"
#include "support/require.hpp"
#include "support/stream_support.hpp"

namespace lumivex::test::streams::nl4d {
namespace {

using core::FrameOutput;
using core::PlaneView;
using core::settings::Depth;
using core::settings::StreamKind;

constexpr uint32_t kWidth = 32;
constexpr uint32_t kHeight = 24;

core::model::Nl4dParams params_or_die(StreamKind kind, uint32_t r,
                                      const core::Nl4dOptions& o = fixed_sigma_options()) {
  auto p = stream_params(stream_options(kind, r, o, Depth::Eight));
  EXPECT_TRUE(p) << p.error().chain();
  return p ? *p : core::model::Nl4dParams{};
}

// Each sample of a frame of values `values` (one per plane) within one code.
void expect_flat(const FrameOutput& out, const std::vector<uint8_t>& values, uint64_t pixels,
                 const std::string& what) {
  ASSERT_TRUE(out.is_wire()) << what;
  const auto& bytes = std::get<core::ByteBuffer>(out.data);
  ASSERT_EQ(bytes.size(), pixels * values.size()) << what;
  // One and two planes come back planar, three interleaved per pixel.
  for (size_t i = 0; i < bytes.size(); ++i) {
    const size_t plane = values.size() == 3 ? i % 3 : i / pixels;
    ASSERT_LE(std::abs(int{bytes[i]} - int{values[plane]}), 1)
        << what << ", sample " << i << " of plane " << plane;
  }
}

class Nl4dStreamTest : public DeviceTest {};

TEST_F(Nl4dStreamTest, ConstructionRefusesWithTheRulesTexts) {
  core::model::Nl4dParams p = params_or_die(StreamKind::Luma, 1);
  auto small = build_nl4d(p, 7, 100, Depth::Eight);
  if (!small && small.error().message() == "no Vulkan CPU adapter") LMX_MISSING("no CPU adapter");
  ASSERT_FALSE(small);
  EXPECT_EQ(small.error().message(),
            "frame dimensions 7x100 must be at least 8x8 for the collaborative filter's patch "
            "grid");
  p.refine = 0;
  auto refine = build_nl4d(p, kWidth, kHeight, Depth::Eight);
  ASSERT_FALSE(refine);
  EXPECT_EQ(refine.error().message(), "refine=0 must be in 1..=4");
}

TEST_F(Nl4dStreamTest, ConstructionFixesScaleStorageAndLoopForm) {
  LMX_NL4D_OR_SKIP(stream, params_or_die(StreamKind::Luma, 2), kWidth, kHeight, Depth::Eight);
  // P = 7 patches per axis, (4r + 1) = 9 frames: 49 x 8 x 9 x 5 contributions.
  EXPECT_EQ(stream.accum_scale(), 32768.0f);
  // The forms the device is given, the searches branching on Vulkan.
  const gpu::DeviceProps& props = stream.services().client().props();
  EXPECT_EQ(stream.forms(), core::kernels::kernel_forms_for(props));
  EXPECT_FALSE(stream.forms().warp_uniform);
  EXPECT_TRUE(stream.regularises());
  EXPECT_EQ(stream.geometry().refs_x, 7u);
  EXPECT_EQ(stream.geometry().refs_y, 5u);
  // Packed accumulators where the device adds to 64-bit words: the weight
  // and the one channel's value in a word, no other value to hold.
  const bool packed = props.buffer_int64_atomics;
  EXPECT_EQ(stream.geometry().layout, packed ? core::kernels::collab::AccumLayout::Packed
                                             : core::kernels::collab::AccumLayout::Pair);
  EXPECT_EQ(stream.accum().size(), packed ? 4u : 5u * kWidth * kHeight * 4);
  EXPECT_EQ(stream.wsum().size(), 5u * kWidth * kHeight * (packed ? 8 : 4));
  EXPECT_EQ(stream.passes(), 0u);
  EXPECT_EQ(stream.services().window().window_fill, 0u);

  core::Nl4dOptions smooth_off = fixed_sigma_options();
  smooth_off.field_lambda = 0.0f;
  LMX_NL4D_OR_SKIP(plain, params_or_die(StreamKind::Luma, 2, smooth_off), kWidth, kHeight,
                   Depth::Eight);
  EXPECT_FALSE(plain.regularises());
}

// r = 1: the push of frame 2 runs the lead-in and hands out frame 0, the push
// of frame 3 frame 1; a flush after frame 3 hands out frames 2 and 3.
TEST_F(Nl4dStreamTest, RadiusOneHandsEachFrameOutTwoPushesLater) {
  LMX_NL4D_OR_SKIP(stream, params_or_die(StreamKind::Luma, 1), kWidth, kHeight, Depth::Eight);
  const uint64_t pixels = uint64_t{kWidth} * kHeight;
  const std::vector<uint8_t> values = {40, 160, 70, 200};
  std::vector<std::optional<FrameOutput>> out(values.size());
  for (size_t f = 0; f < values.size(); ++f) {
    const auto planes = flat_frame(kWidth, kHeight, 1, values[f]);
    const PlaneView view(planes[0]);
    ASSERT_TRUE(stream.push_frame_wire({&view, 1}, Depth::Eight));
    auto submitted = stream.denoise_submit();
    ASSERT_TRUE(submitted) << submitted.error().chain();
    EXPECT_EQ(submitted->has_value(), f >= 2) << "push " << f;
    if (*submitted) {
      auto frame = std::move(**submitted).wait();
      ASSERT_TRUE(frame) << frame.error().chain();
      expect_flat(*frame, {values[f - 2]}, pixels, "frame " + std::to_string(f - 2));
    }
  }
  EXPECT_EQ(stream.passes(), 3u);
  std::vector<FrameOutput> flushed;
  ASSERT_TRUE(stream.flush([&](FrameOutput f) { flushed.push_back(std::move(f)); }));
  ASSERT_EQ(flushed.size(), 2u);
  expect_flat(flushed[0], {values[2]}, pixels, "frame 2");
  expect_flat(flushed[1], {values[3]}, pixels, "frame 3");
  EXPECT_EQ(stream.passes(), 0u);
  EXPECT_EQ(stream.out_toggle(), 0u);
  EXPECT_EQ(stream.services().window().frames_total, 0u);
  std::vector<FrameOutput> again;
  ASSERT_TRUE(stream.flush([&](FrameOutput f) { again.push_back(std::move(f)); }));
  EXPECT_TRUE(again.empty());
}

struct KindCase {
  StreamKind kind;
  uint32_t radius;
  std::vector<uint8_t> plane_base;  // per plane; frame k adds kFrameStep[k]
};

constexpr uint8_t kFrameStep[] = {0, 47, 12, 38, 3, 29, 18, 44};

// Through the facade: n frames in give n frames out, in order, each within
// one code of its own values, for clips shorter and longer than the window
// and for a second sequence after the flush.
TEST_F(Nl4dStreamTest, NFramesInGiveNFramesOutForEveryStreamKind) {
  const KindCase cases[] = {
      {StreamKind::Luma, 1, {30}},
      {StreamKind::Luma, 2, {50}},
      {StreamKind::Chroma, 1, {60, 170}},
      {StreamKind::Fused, 1, {20, 120, 200}},
  };
  for (const KindCase& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "kind " << core::settings::to_text(c.kind) << ", r " << c.radius);
    auto denoiser = build_denoiser(
        stream_options(c.kind, c.radius, fixed_sigma_options(), Depth::Eight), kWidth, kHeight);
    if (!denoiser && denoiser.error().kind() == core::DenoiserError::Kind::NoAcceleratorAvailable) {
      LMX_MISSING("no Vulkan CPU adapter");
    }
    ASSERT_TRUE(denoiser) << denoiser.error().debug();
    const uint64_t pixels = uint64_t{kWidth} * kHeight;
    for (uint32_t n : {1u, 2u * c.radius + 1, 2u * c.radius + 4}) {
      SCOPED_TRACE(testing::Message() << n << " frames");
      std::vector<FrameOutput> out;
      std::vector<std::vector<uint8_t>> values(n);
      for (uint32_t f = 0; f < n; ++f) {
        std::vector<std::vector<uint8_t>> planes;
        for (uint8_t base : c.plane_base) {
          values[f].push_back(static_cast<uint8_t>(base + kFrameStep[f]));
          planes.push_back(flat_frame(kWidth, kHeight, 1, values[f].back())[0]);
        }
        std::vector<PlaneView> views(planes.begin(), planes.end());
        ASSERT_TRUE(denoiser->push_frame_wire(views, Depth::Eight));
        auto got = denoiser->recv_frame();
        ASSERT_TRUE(got) << got.error().debug();
        if (*got) out.push_back(std::move(**got));
      }
      ASSERT_TRUE(denoiser->flush([&](FrameOutput f) { out.push_back(std::move(f)); }));
      ASSERT_EQ(out.size(), n);
      for (uint32_t f = 0; f < n; ++f) {
        expect_flat(out[f], values[f], pixels, "frame " + std::to_string(f));
      }
    }
  }
}

// A textured 8-bit plane moved by (dx, dy).
std::vector<uint8_t> textured(int32_t dx, int32_t dy) {
  std::vector<uint8_t> p(size_t{kWidth} * kHeight);
  for (int32_t y = 0; y < static_cast<int32_t>(kHeight); ++y) {
    for (int32_t x = 0; x < static_cast<int32_t>(kWidth); ++x) {
      const int32_t u = x - dx + 64;
      const int32_t v = y - dy + 64;
      p[size_t(y) * kWidth + x] = static_cast<uint8_t>((u * 37 + v * 91 + u * v * 13) % 200 + 20);
    }
  }
  return p;
}

// The pass over a real window: every neighbour's field, read from the
// services' vectors (moved about, so the penalty matters) and level 0 of its
// pyramid at their offsets, comes out as the kernel's reference gives it, with
// the pass's scalars as the regularisation defines them, in the same layout.
TEST_F(Nl4dStreamTest, RegularisationRewritesEveryFieldOfTheWindow) {
  LMX_NL4D_OR_SKIP(stream, params_or_die(StreamKind::Luma, 1), kWidth, kHeight, Depth::Eight);
  for (int32_t f = 0; f < 3; ++f) {
    const auto plane = textured(2 * f, f);
    const PlaneView view(plane);
    ASSERT_TRUE(stream.push_frame_wire({&view, 1}, Depth::Eight));
  }
  auto view = stream.ring_view_at(1);
  ASSERT_TRUE(view) << view.error().chain();
  auto ctx = stream.services().motion_ctx();
  ASSERT_TRUE(ctx);
  const core::analysis::motion::MotionCtx& m = **ctx;
  gpu::GpuClient& client = stream.services().client();
  // The services' vectors, each moved by up to 2 pixels, so that the
  // candidates of a block disagree and the penalty for straying from the
  // reference vector decides between them.
  auto moved = test::read_back<int32_t>(client, view->mv_field);
  for (size_t i = 0; i < moved.size(); ++i) moved[i] += static_cast<int32_t>((i * 7) % 5) - 2;
  view->mv_field = test::upload(client, moved);
  const uint64_t fields = view->neighbour_slots.size();
  auto mv_out = test::upload(client, std::vector<int32_t>(fields * m.mv_field_stride() / 4, 77));
  auto conf_out =
      test::upload(client, std::vector<float>(fields * m.confidence_stride() / 4, -5.f));
  // The pass's scalars in f32 as the regularisation defines them, with b2 the
  // block area: the noise floor ((b2 + b2) s) / sqrt(pi) of the noise level s,
  // the threshold (thsad_scale b2) 0.02 and, for a field_lambda of 0.5, the
  // penalty per pixel of vector distance (0.5 b2) 0.02.
  const float b2 = static_cast<float>(m.blksize * m.blksize);
  const float noise_floor = ((b2 + b2) * stream.services().noise().sigma0()) / 1.7724539f;
  const float thsad = (stream.services().params().noise->thsad_scale * b2) * 0.02f;
  const float penalty = (0.5f * b2) * 0.02f;
  ASSERT_TRUE(core::analysis::motion::run_regularise(client, m, *view, kWidth, kHeight, mv_out,
                                                     0.5f, noise_floor, thsad, conf_out));

  const auto pyramid = test::read_back<float>(client, view->pyramid);
  const auto mv_in = test::read_back<int32_t>(client, view->mv_field);
  const auto mv_got = test::read_back<int32_t>(client, mv_out);
  const auto conf_got = test::read_back<float>(client, conf_out);
  const auto plane_of = [&](uint32_t slot) {
    const uint64_t at = core::analysis::motion::pyramid_slot_byte_offset(
                            kWidth, kHeight, view->ring_len, 0, slot, m.alignment) /
                        4;
    return std::vector<float>(pyramid.begin() + at, pyramid.begin() + at + kWidth * kHeight);
  };
  const core::kernels::motion::Nl4dMvRegulariseInfo info{.width = kWidth,
                                                         .height = kHeight,
                                                         .blksize = m.blksize,
                                                         .step = m.step,
                                                         .blocks_x = m.blocks_x,
                                                         .blocks_y = m.blocks_y};
  for (uint32_t k = 0; k < fields; ++k) {
    SCOPED_TRACE(testing::Message() << "field " << k);
    const uint64_t mv_at = core::analysis::motion::mv_field_byte_offset(m, k) / 4;
    const uint64_t conf_at = core::analysis::motion::confidence_byte_offset(m, k) / 4;
    const std::vector<int32_t> in(mv_in.begin() + mv_at, mv_in.begin() + mv_at + 2 * m.blocks());
    const kernels::motion::regularise::Regularised want =
        kernels::motion::regularise::regularise_reference(info, plane_of(view->centre_slot),
                                                          plane_of(view->neighbour_slots[k]), in,
                                                          penalty, noise_floor, thsad);
    EXPECT_EQ(std::vector<int32_t>(mv_got.begin() + mv_at, mv_got.begin() + mv_at + 2 * m.blocks()),
              want.mv);
    test::expect_same_floats(
        std::vector<float>(conf_got.begin() + conf_at, conf_got.begin() + conf_at + m.blocks()),
        want.confidence, "confidence");
  }
}

// The ring view the services lend for each window position, nothing before
// the window is full, and their refusals when a stream lacks motion
// compensation or its confidence.
TEST_F(Nl4dStreamTest, TheServicesLendTheWindowOfAnyPosition) {
  // The services an NL4D stream owns, built on their own.
  const auto services = [](const core::model::ServiceParams& p) {
    auto client = open_cpu_client();
    EXPECT_TRUE(client);
    auto built = std::make_unique<core::streams::StreamServices>(
        std::move(*client), p, kWidth, kHeight,
        core::streams::ServiceOptions{
            .any_position = true,
            .flat_texture_cut = std::nullopt,
            .forms = core::streams::stream_kernel_forms(client->props())});
    auto ok = built->build("NL-means");
    if (ok) ok = built->compile();
    EXPECT_TRUE(ok) << ok.error().chain();
    return ok ? std::move(built) : nullptr;
  };
  const auto push = [](core::streams::StreamServices& m, int frames) {
    for (int f = 0; f < frames; ++f) {
      const auto plane = textured(2 * f, f);
      const PlaneView view(plane);
      ASSERT_TRUE(m.push({&view, 1}, Depth::Eight));
    }
  };
  if (!open_cpu_client()) LMX_MISSING("no Vulkan CPU adapter");
  core::model::ServiceParams p = params_or_die(StreamKind::Luma, 2).services;
  p.temporal_radius = 2;
  auto m = services(p);
  ASSERT_TRUE(m);
  push(*m, 4);
  auto early = m->ring_view_at(0);
  ASSERT_TRUE(early);
  EXPECT_FALSE(*early);
  push(*m, 1);
  const auto& w = m->window();
  for (int32_t position : {0, 2}) {
    SCOPED_TRACE(testing::Message() << "position " << position);
    auto view = m->ring_view_at(position);
    ASSERT_TRUE(view && *view);
    std::vector<uint32_t> want;
    for (int32_t i = 0; i <= 4; ++i) {
      if (i != position) want.push_back(w.position_slot(i));
    }
    EXPECT_EQ((*view)->neighbour_slots, want);
    EXPECT_EQ((*view)->centre_slot, w.position_slot(position));
    EXPECT_EQ((*view)->ring_len, 5u);
    auto ctx = m->motion_ctx();
    ASSERT_TRUE(ctx);
    EXPECT_EQ((*view)->mv_stride, (*ctx)->mv_field_stride() / 4);
    EXPECT_EQ((*view)->conf_stride, (*ctx)->confidence_stride() / 4);
  }

  core::model::ServiceParams no_confidence = p;
  no_confidence.noise->temporal_confidence = false;
  auto a = services(no_confidence);
  ASSERT_TRUE(a);
  push(*a, 5);
  auto refused = a->ring_view_at(2);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(),
            "submit_machinery requires HQ temporal confidence to be active");

  core::model::ServiceParams no_motion = p;
  no_motion.motion_compensation = core::settings::MotionCompensationMode::none();
  auto b = services(no_motion);
  ASSERT_TRUE(b);
  push(*b, 5);
  auto refused_motion = b->ring_view_at(2);
  ASSERT_FALSE(refused_motion);
  EXPECT_EQ(refused_motion.error().message(),
            "submit_machinery requires motion compensation to be active");
  EXPECT_FALSE(b->motion_ctx());
}

// Every kernel an NL4D stream launches, its services' included, is compiled
// when it is built: its first frames and its flush compile nothing, on each
// road of the stream (field smoothing on and off, the noise measured with the
// noise map, luma and chroma). The frame size is this test's own, so no
// kernel of an earlier test of the process stands in for one left to a frame.
TEST_F(Nl4dStreamTest, TheFirstFramesOfEveryRoadCompileNothing) {
  constexpr uint32_t kW = 35, kH = 26;
  core::Nl4dOptions smooth_off = fixed_sigma_options();
  smooth_off.field_lambda = 0.0f;
  const struct {
    const char* name;
    StreamKind kind;
    uint32_t radius;
    core::Nl4dOptions options;
  } roads[] = {
      {"luma, field smoothing, sigma given", StreamKind::Luma, 1, fixed_sigma_options()},
      {"luma, noise measured with the noise map", StreamKind::Luma, 2, base_nl4d_options()},
      {"chroma, no field smoothing", StreamKind::Chroma, 1, smooth_off},
  };
  for (const auto& road : roads) {
    SCOPED_TRACE(road.name);
    LMX_NL4D_OR_SKIP(stream, params_or_die(road.kind, road.radius, road.options), kW, kH,
                     Depth::Eight);
    gpu::GpuClient& client = stream.services().client();
    // Loads from the disk cache count too: either way the kernel was not
    // ready when the stream was.
    const auto builds = [&] { return client.stats().compiles + client.stats().cache_loads; };
    const uint64_t built = builds();
    const uint32_t planes = road.kind == StreamKind::Luma ? 1 : 2;
    uint32_t seed = 7;
    for (uint32_t f = 0; f < 2 * road.radius + 3; ++f) {
      std::vector<std::vector<uint8_t>> frame = flat_frame(kW, kH, planes, 0);
      for (auto& plane : frame) {
        for (uint8_t& v : plane) {
          seed = seed * 1664525u + 1013904223u;
          v = static_cast<uint8_t>(96 + (seed >> 27));
        }
      }
      const std::vector<PlaneView> views(frame.begin(), frame.end());
      ASSERT_TRUE(stream.push_frame_wire(views, Depth::Eight));
      auto submitted = stream.denoise_submit();
      ASSERT_TRUE(submitted) << submitted.error().chain();
      if (*submitted) {
        ASSERT_TRUE(std::move(**submitted).wait());
      }
    }
    ASSERT_TRUE(stream.flush([](FrameOutput) {}));
    EXPECT_EQ(builds(), built) << "a kernel was left for the frames";
  }
}

}  // namespace
}  // namespace lumivex::test::streams::nl4d
