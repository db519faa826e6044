// The separable NL-means kernels against their CPU references, as the kernel
// registry runs them on every device: tiny frames (1x1, widths not a multiple of 32, frames
// narrower than the patch), every lane count, offsets that leave the frame, patch radii up to 16.
// Pixel values are multiples of 1/16 and plane values of 1/8, so every distance and sum is exact;
// weights are made exactly 0 or 1 by a huge normaliser and an offset between the sums, except in
// the cases marked with a tolerance. Every plane buffer carries sentinels past width x height that
// no launch may touch.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "kernels/nlmeans/nlm_distance.hpp"
#include "kernels/nlmeans/nlm_distance_pair.hpp"
#include "kernels/nlmeans/nlm_horizontal_sum.hpp"
#include "kernels/nlmeans/nlm_horizontal_sum_pair.hpp"
#include "kernels/nlmeans/nlm_vertical_weight.hpp"
#include "kernels/nlmeans/nlm_vweight_pair_accumulate.hpp"
#include "lumivex-core/kernels/nlmeans/separable/reference.hpp"
#include "lumivex-core/kernels/nlmeans/separable/reference_checks.hpp"
#include "support/device.hpp"

namespace lumivex::test::kernels::nlmeans::separable {
namespace {

namespace k = core::kernels::nlmeans;
using separable::Plane;
using separable::Ring;

// plane_buffer appends this many floats and plane_of expects exactly this many back, so both must
// use the same constant. A 1x1 plane whose row was written out to a full 32 columns would overrun
// by 31 floats, which still lands inside the 40.
constexpr uint32_t kPad = 40;          // sentinels after each plane
// It is exact in float, so plane_of can test it with plain equality. It is negative, whereas the
// planes from make_plane hold 0 to 3, so a leftover sentinel cannot be mistaken for test data.
constexpr float kSentinel = -1234.5f;  // a value no kernel writes
// Sums of eighths lie at least 1/16 from the offset split_offset picks, so a difference scaled by
// this is at least 6.25e28 in size. The largest window sum here is 33 x 3 = 99, so the product
// also stays finite in float.
constexpr float kHuge = 1.0e30f;       // makes every weight 0 or 1

// A ring of dyadic values k/16; lanes past `channels` hold a large value
// that must never reach a distance.
Ring make_ring(uint32_t w, uint32_t h, uint32_t lanes, uint32_t channels, uint32_t slots,
               uint32_t seed) {
  Ring r{w, h, lanes, channels, slots, {}};
  // The fixed seed repeats the same ring on each run of one standard library. Another library may
  // map the generator to other integers; the checks still hold, because the expected planes are
  // computed from this same ring.
  std::mt19937 gen(seed);
  std::uniform_int_distribution<int> q(0, 16);
  // The width is widened to 64 bits first, so the whole product is computed in 64 bits.
  r.data.resize(uint64_t{w} * h * lanes * slots);
  for (size_t i = 0; i < r.data.size(); ++i) {
    // Lanes are interleaved, so i % lanes is the lane: with 4 lanes and 3 channels, floats 3, 7,
    // 11 and so on hold 100. The others are sixteenths from 0 to 1, whose squared differences are
    // multiples of 1/256 and exact in float.
    r.data[i] = (i % lanes) >= channels ? 100.0f : static_cast<float>(q(gen)) / 16.0f;
  }
  return r;
}

// Fills a w x h plane with eighths from 0 to 3. A sum over 33 taps, the widest window used here,
// is at most 792 eighths, so float addition is exact in whatever order the taps are added. That is
// what lets kernel and reference be compared bit for bit.
Plane make_plane(uint32_t w, uint32_t h, uint32_t seed) {
  std::mt19937 gen(seed);
  std::uniform_int_distribution<int> q(0, 24);
  Plane p(uint64_t{w} * h);
  for (float& v : p) v = static_cast<float>(q(gen)) / 8.0f;
  return p;
}

// A plane buffer of w x h values followed by sentinels, bound whole.
gpu::GpuBuffer plane_buffer(gpu::GpuClient& c, const Plane& values) {
  std::vector<float> all(values);
  // resize fills just the added tail, so the plane values stay in front unchanged. Callers bind
  // the whole buffer, tail included, so a write a little past w x h lands on a sentinel that
  // plane_of can see instead of outside the binding.
  all.resize(values.size() + kPad, kSentinel);
  return upload(c, all);
}
// The plane part starts as sentinels too, so an output pixel that a first launch skips keeps a
// value that differs from the reference.
gpu::GpuBuffer empty_plane(gpu::GpuClient& c, uint32_t w, uint32_t h) {
  return plane_buffer(c, Plane(uint64_t{w} * h, kSentinel));
}

// The plane part of a read-back, after checking the sentinels.
Plane plane_of(gpu::GpuClient& c, const gpu::GpuBuffer& b, uint32_t w, uint32_t h,
               const std::string& what) {
  std::vector<float> all = read_back<float>(c, b);
  const size_t n = uint64_t{w} * h;
  // This is an EXPECT because the ASSERT macros return without a value and cannot be used in a
  // function that returns a Plane. After a failure the code still hands back a plane of n floats.
  EXPECT_EQ(all.size(), n + kPad) << what;
  for (size_t i = n; i < all.size(); ++i) {
    EXPECT_EQ(all[i], kSentinel) << what << ": float " << i << " past the plane was written";
  }
  // Drops the sentinels, so callers compare exactly w x h floats with the reference plane.
  all.resize(n);
  return all;
}

std::string shape_text(uint32_t w, uint32_t h) {
  return std::to_string(w) + "x" + std::to_string(h);
}

struct FrameCase {
  uint32_t w, h, lanes, channels;
};
// 1x1 clamps any offset back onto its one pixel. Widths 33, 40 and 37 run 1, 8 and 5 columns past
// a 32-column block. 40x12 is the case with a spare lane, 4 lanes for 3 channels.
constexpr FrameCase kFrames[] = {{1, 1, 1, 1}, {33, 9, 2, 2}, {40, 12, 4, 3}, {37, 10, 1, 1}};

struct Offset {
  int32_t x, y;
};
// The widest frame in kFrames is 40 and the tallest 12, so {45, 0} and {0, -13} push the partner
// of each pixel out of every frame. {0, 0} makes a pixel its own partner when both frames are the
// same slot.
constexpr Offset kOffsets[] = {{0, 0}, {3, -2}, {-5, 4}, {45, 0}, {0, -13}, {-1, -1}};

// Both members start from the same accumulators, so a difference between them comes from the
// launch or the reference and not from the starting state.
struct PairRun {
  separable::Accumulators got, want;
};

// nlm_vweight_pair_accumulate over slots t and partner of the ring with
// offset q, on the device and through the reference, both from the
// accumulators `start`; on the device the weight planes are followed by
// sentinels, checked on read-back. Nothing when the launch failed.
std::optional<PairRun> pair_accumulate(gpu::GpuClient& client,
                                       const k::NlmVweightPairAccumulateInfo& info,
                                       const Ring& ring, const Plane& hf, const Plane& hb,
                                       const separable::Confidence& conf,
                                       const separable::Accumulators& start, uint32_t t,
                                       uint32_t partner, Offset q, float h2_inv, float offset,
                                       const std::string& what, separable::Keep keep = {}) {
  // The device is told about confidence through info.use_confidence and the reference through conf
  // itself, so a caller must set the two alike. The plane sizes must also match info.width x
  // info.height, which the read-backs below rely on.
  const gpu::GpuBuffer frames = upload(client, ring.data);
  const gpu::GpuBuffer hsum_fwd = plane_buffer(client, hf);
  const gpu::GpuBuffer hsum_bwd = plane_buffer(client, hb);
  const gpu::GpuBuffer accum = upload(client, start.accum);
  // The two weight planes get sentinels here, while accum is uploaded bare and read back whole
  // with read_back.
  const gpu::GpuBuffer weight_sum = plane_buffer(client, start.weight_sum);
  const gpu::GpuBuffer max_weight = plane_buffer(client, start.max_weight);
  // The launch takes confidence bindings even when confidence is off, so a single float stands in
  // for both planes in that case.
  const gpu::GpuBuffer placeholder = upload(client, std::vector<float>{0.0f});
  const gpu::GpuBuffer conf_fwd = info.use_confidence ? upload(client, conf.fwd) : placeholder;
  const gpu::GpuBuffer conf_bwd = info.use_confidence ? upload(client, conf.bwd) : placeholder;
  // The kernel updates accum, weight_sum and max_weight in place, so these buffers carry the
  // starting state in and the result out, and they can be read back only after the launch. Slot t
  // is the forward frame and slot partner the backward one.
  auto launched = launch(client, info,
                         {.hsum_fwd = hsum_fwd.whole(),
                          .hsum_bwd = hsum_bwd.whole(),
                          .input = frames.whole(),
                          .accum = accum.whole(),
                          .weight_sum = weight_sum.whole(),
                          .max_weight = max_weight.whole(),
                          .conf_fwd = conf_fwd.whole(),
                          .conf_bwd = conf_bwd.whole(),
                          .frame_fwd = t,
                          .frame_bwd = partner,
                          .q_x = q.x,
                          .q_y = q.y,
                          .h2_inv_norm = h2_inv,
                          .noise_offset = offset,
                          .keep_fwd = keep.fwd,
                          .keep_bwd = keep.bwd});
  // The message after << is evaluated only when the expectation fails, so error() is not called on
  // a successful launch.
  EXPECT_TRUE(launched) << what << ": " << launched.error().chain();
  // The expectation above records the failure without leaving the function, so this return keeps
  // stale buffers from being read as results. Callers test the optional before using it.
  if (!launched) return std::nullopt;
  PairRun run;
  run.got = {read_back<float>(client, accum),
             plane_of(client, weight_sum, info.width, info.height, what),
             plane_of(client, max_weight, info.width, info.height, what)};
  // The reference adds into its argument, so it works on a copy and start keeps the state that was
  // uploaded.
  run.want = start;
  separable::vweight_pair_accumulate(hf, hb, ring, info.patch_radius, t, partner, q.x, q.y, h2_inv,
                                     offset, conf, run.want, keep);
  return run;
}

// Runs the plain kernel and its use_reference form on the same ring and holds both to one expected
// plane. Both are bound to the same frames, so they must agree with each other as well as with the
// reference.
void distance_and_its_guide_form_match_the_reference(gpu::GpuClient& client) {
  for (const FrameCase& f : kFrames) {
    const Ring ring = make_ring(f.w, f.h, f.lanes, f.channels, 2, f.w * 7 + f.lanes);
    const gpu::GpuBuffer frames = upload(client, ring.data);
    const gpu::GpuBuffer dist = empty_plane(client, f.w, f.h);
    const gpu::GpuBuffer dist_ref = empty_plane(client, f.w, f.h);
    const k::NlmDistanceInfo info{
        .n = f.lanes, .width = f.w, .height = f.h, .channels = f.channels};
    const k::NlmDistanceInfo ref_info{
        .n = f.lanes, .width = f.w, .height = f.h, .channels = f.channels, .use_reference = true};
    for (const Offset& q : kOffsets) {
      // The centre is slot 1 throughout: frame_q = 0 compares it with another frame, and frame_q =
      // 1 compares it with itself, as in a search within one frame.
      for (uint32_t frame_q : {0u, 1u}) {
        const std::string what = shape_text(f.w, f.h) + " n=" + std::to_string(f.lanes) + " q=(" +
                                 std::to_string(q.x) + "," + std::to_string(q.y) +
                                 ") frame_q=" + std::to_string(frame_q);
        SCOPED_TRACE(what);
        LMX_ASSERT_OK(launch(client, info,
                             {.ring = frames.whole(),
                              .dist = dist.whole(),
                              .frame_t = 1,
                              .frame_q = frame_q,
                              .q_x = q.x,
                              .q_y = q.y}));
        LMX_ASSERT_OK(launch(client, ref_info,
                             {.ring = frames.whole(),
                              .dist = dist_ref.whole(),
                              .frame_t = 1,
                              .frame_q = frame_q,
                              .q_x = q.x,
                              .q_y = q.y}));
        const Plane want = separable::distance(ring, 1, frame_q, q.x, q.y);
        expect_same_floats(plane_of(client, dist, f.w, f.h, what), want, "nlm_distance");
        expect_same_floats(plane_of(client, dist_ref, f.w, f.h, what), want, "nlm_distance_ref");
        // With no offset and the same slot each pixel is compared with itself, so the distance
        // must be 0. This tests the reference plane, to which both device planes have just been
        // compared, so an error shared by all three would show here.
        if (q.x == 0 && q.y == 0 && frame_q == 1) {
          EXPECT_TRUE(std::all_of(want.begin(), want.end(), [](float v) { return v == 0.0f; }));
        }
      }
    }
  }
}

// The expected values are worked by hand and not taken from separable::distance, so a wrong scale
// factor shared by kernel and reference would still fail.
void distance_of_one_channel_is_three_times_the_square(gpu::GpuClient& client) {
  // 0.5 at p, 0.25 at the partner: 3 x 0.0625.
  Ring ring{2, 1, 1, 1, 1, {0.5f, 0.25f}};
  const gpu::GpuBuffer frames = upload(client, ring.data);
  const gpu::GpuBuffer dist = empty_plane(client, 2, 1);
  LMX_ASSERT_OK(launch(client, k::NlmDistanceInfo{.n = 1, .width = 2, .height = 1, .channels = 1},
                       {.ring = frames.whole(),
                        .dist = dist.whole(),
                        .frame_t = 0,
                        .frame_q = 0,
                        .q_x = 1,
                        .q_y = 0}));
  const Plane got = plane_of(client, dist, 2, 1, "2x1");
  EXPECT_EQ(got[0], 0.1875f);
  EXPECT_EQ(got[1], 0.0f);  // the partner of column 1 clamps onto itself
}

// Beyond comparing both launches with distance_pair, this ties distance_pair to the single-offset
// distance, so the two reference functions are also checked against each other.
void pair_distance_stores_the_backward_distance_at_the_partner(gpu::GpuClient& client) {
  for (const FrameCase& f : kFrames) {
    // Three slots hold different random frames, so reading the wrong one of centre, forward and
    // backward changes the distances.
    const Ring ring = make_ring(f.w, f.h, f.lanes, f.channels, 3, f.h * 13 + f.lanes);
    const gpu::GpuBuffer frames = upload(client, ring.data);
    const gpu::GpuBuffer fwd = empty_plane(client, f.w, f.h);
    const gpu::GpuBuffer bwd = empty_plane(client, f.w, f.h);
    const gpu::GpuBuffer fwd_ref = empty_plane(client, f.w, f.h);
    const gpu::GpuBuffer bwd_ref = empty_plane(client, f.w, f.h);
    const k::NlmDistancePairInfo info{
        .n = f.lanes, .width = f.w, .height = f.h, .channels = f.channels};
    const k::NlmDistancePairInfo ref_info{
        .n = f.lanes, .width = f.w, .height = f.h, .channels = f.channels, .use_reference = true};
    for (const Offset& q : kOffsets) {
      const std::string what = shape_text(f.w, f.h) + " n=" + std::to_string(f.lanes) + " q=(" +
                               std::to_string(q.x) + "," + std::to_string(q.y) + ")";
      SCOPED_TRACE(what);
      // Centre in slot 1, the earlier frame in 0, the later in 2.
      LMX_ASSERT_OK(launch(client, info,
                           {.ring = frames.whole(),
                            .dist_fwd = fwd.whole(),
                            .dist_bwd = bwd.whole(),
                            .frame_t = 1,
                            .frame_fwd = 0,
                            .frame_bwd = 2,
                            .q_x = q.x,
                            .q_y = q.y}));
      LMX_ASSERT_OK(launch(client, ref_info,
                           {.ring = frames.whole(),
                            .dist_fwd = fwd_ref.whole(),
                            .dist_bwd = bwd_ref.whole(),
                            .frame_t = 1,
                            .frame_fwd = 0,
                            .frame_bwd = 2,
                            .q_x = q.x,
                            .q_y = q.y}));
      // One call yields both expected planes, and the plain and the use_reference launches are
      // held to the same pair.
      const auto [want_fwd, want_bwd] = separable::distance_pair(ring, 1, 0, 2, q.x, q.y);
      expect_same_floats(plane_of(client, fwd, f.w, f.h, what), want_fwd, "dist_fwd");
      expect_same_floats(plane_of(client, bwd, f.w, f.h, what), want_bwd, "dist_bwd");
      expect_same_floats(plane_of(client, fwd_ref, f.w, f.h, what), want_fwd, "ref dist_fwd");
      expect_same_floats(plane_of(client, bwd_ref, f.w, f.h, what), want_bwd, "ref dist_bwd");
      // The backward plane is the single-offset plane with the backward frame
      // as its centre and the centre frame as its partner, where the partner
      // lies inside the frame (0 past the edge).
      separable::Plane single = separable::distance(ring, 2, 1, q.x, q.y);
      // distance clamps a partner that leaves the frame, while the backward plane holds 0 there,
      // so those pixels are cleared before the two are compared. With width 33 and q.x = 3,
      // columns 30 to 32 have partners at 33 to 35 and are cleared; with q = (45, 0) the whole
      // plane is.
      for (uint32_t y = 0; y < f.h; ++y) {
        for (uint32_t x = 0; x < f.w; ++x) {
          // The coordinates are made signed before q is added. In unsigned arithmetic a step left
          // of column 0 would wrap to a huge value and the px < 0 test could not catch it.
          const int32_t px = static_cast<int32_t>(x) + q.x, py = static_cast<int32_t>(y) + q.y;
          if (px < 0 || py < 0 || px >= static_cast<int32_t>(f.w) ||
              py >= static_cast<int32_t>(f.h)) {
            single[size_t{y} * f.w + x] = 0.0f;
          }
        }
      }
      // No device result is involved here: both sides come from the reference.
      expect_same_floats(want_bwd, single, "backward identity");
    }
  }
}

void pair_distance_of_the_worked_example(gpu::GpuClient& client) {
  // One channel, 20x12: q = (3, -2); centre 0.5 at (10, 5) and at (7, 7),
  // forward 0.25 at (10, 3), backward 1.0 at (7, 7).
  const uint32_t w = 20, h = 12;
  // The zero background leaves four non-zero pixels, so the distances at (7, 7) depend on just the
  // values set below.
  Ring ring{w, h, 1, 1, 3, std::vector<float>(w * h * 3, 0.0f)};
  // Gives a writable reference into the ring. The frames have one lane, so the index has no lane
  // factor.
  auto at = [&](uint32_t slot, uint32_t x, uint32_t y) -> float& {
    return ring.data[(slot * h + y) * w + x];
  };
  at(1, 7, 7) = 0.5f;    // centre at p
  at(0, 10, 5) = 0.25f;  // forward partner of p = (7, 7) at p + q
  at(2, 7, 7) = 1.0f;    // backward frame at p
  at(1, 10, 5) = 0.5f;   // centre at p + q
  const gpu::GpuBuffer frames = upload(client, ring.data);
  const gpu::GpuBuffer fwd = empty_plane(client, w, h);
  const gpu::GpuBuffer bwd = empty_plane(client, w, h);
  LMX_ASSERT_OK(launch(client,
                       k::NlmDistancePairInfo{.n = 1, .width = w, .height = h, .channels = 1},
                       {.ring = frames.whole(),
                        .dist_fwd = fwd.whole(),
                        .dist_bwd = bwd.whole(),
                        .frame_t = 1,
                        .frame_fwd = 0,
                        .frame_bwd = 2,
                        .q_x = 3,
                        .q_y = -2}));
  const Plane got_fwd = plane_of(client, fwd, w, h, "fwd");
  const Plane got_bwd = plane_of(client, bwd, w, h, "bwd");
  // Both results are read at index 7 x 20 + 7 = 147. Forward: centre 0.5 at (7, 7) against 0.25 at
  // (10, 5) gives 3 x 0.0625 = 0.1875. Backward: centre 0.5 at (10, 5) against 1.0 at (7, 7) gives
  // 3 x 0.25 = 0.75. A kernel that stored the backward distance at the centre pixel would put it
  // at (10, 5) instead.
  EXPECT_EQ(got_fwd[7 * w + 7], 0.1875f);
  // The backward distance of centre pixel (10, 5) sits at its partner (7, 7).
  EXPECT_EQ(got_bwd[7 * w + 7], 0.75f);
}

struct SumCase {
  uint32_t w, h, patch_radius;
};
// 33x9 is one column and one row more than a 32x8 block, and 64x16 is a whole number of blocks
// with a window of a single tap. In 1x1 and 5x3 a radius of 16 is wider than the plane, so most
// taps fall on clamped edge columns.
constexpr SumCase kSums[] = {{1, 1, 16}, {33, 9, 2}, {70, 17, 9}, {5, 3, 16}, {64, 16, 0}};

// Checks the single and the pair kernel in one sweep. The single kernel sums plane a alone, and
// the pair kernel sums a and b in one launch.
void horizontal_sums_clamp_at_the_edges(gpu::GpuClient& client) {
  for (const SumCase& c : kSums) {
    const std::string what = shape_text(c.w, c.h) + " P=" + std::to_string(c.patch_radius);
    SCOPED_TRACE(what);
    const Plane a = make_plane(c.w, c.h, c.w + 3);
    // A different seed from a makes the two inputs differ, so a pair launch that swapped or mixed
    // its directions would not match.
    const Plane b = make_plane(c.w, c.h, c.w + 4);
    const gpu::GpuBuffer in_a = plane_buffer(client, a);
    const gpu::GpuBuffer in_b = plane_buffer(client, b);
    const gpu::GpuBuffer out = empty_plane(client, c.w, c.h);
    const gpu::GpuBuffer out_a = empty_plane(client, c.w, c.h);
    const gpu::GpuBuffer out_b = empty_plane(client, c.w, c.h);
    LMX_ASSERT_OK(launch(client,
                         k::NlmHorizontalSumInfo{.width = c.w,
                                                 .height = c.h,
                                                 .patch_radius = c.patch_radius,
                                                 .block_x = 32,
                                                 .block_y = 8},
                         {.input = in_a.whole(), .output = out.whole()}));
    LMX_ASSERT_OK(launch(client,
                         k::NlmHorizontalSumPairInfo{.width = c.w,
                                                     .height = c.h,
                                                     .patch_radius = c.patch_radius,
                                                     .block_x = 32,
                                                     .block_y = 8},
                         {.input_fwd = in_a.whole(),
                          .input_bwd = in_b.whole(),
                          .output_fwd = out_a.whole(),
                          .output_bwd = out_b.whole()}));
    const Plane want_a = separable::horizontal_sum(a, c.w, c.h, c.patch_radius);
    expect_same_floats(plane_of(client, out, c.w, c.h, what), want_a, "nlm_horizontal_sum");
    expect_same_floats(plane_of(client, out_a, c.w, c.h, what),
                       separable::horizontal_sum_pair(a, c.w, c.h, c.patch_radius), "pair forward");
    expect_same_floats(plane_of(client, out_b, c.w, c.h, what),
                       separable::horizontal_sum_pair(b, c.w, c.h, c.patch_radius),
                       "pair backward");
  }
}

void horizontal_sum_at_the_left_edge_repeats_column_zero(gpu::GpuClient& client) {
  // R = 2, x = 0: ((((0 + u) + u) + u) + v) + w.
  const Plane in{1.0f, 2.0f, 4.0f, 8.0f};
  const gpu::GpuBuffer b = plane_buffer(client, in);
  const gpu::GpuBuffer out = empty_plane(client, 4, 1);
  LMX_ASSERT_OK(launch(client,
                       k::NlmHorizontalSumInfo{
                           .width = 4, .height = 1, .patch_radius = 2, .block_x = 32, .block_y = 8},
                       {.input = b.whole(), .output = out.whole()}));
  const Plane got = plane_of(client, out, 4, 1, "4x1");
  // Each window has five taps even at the edges, because a column outside the row repeats the
  // nearest one. The sums are 9, 16, 23 and 30: for x = 3 the columns 4 and 5 repeat column 3,
  // giving 2 + 4 + 8 + 8 + 8.
  EXPECT_EQ(got,
            (Plane{1 + 1 + 1 + 2 + 4, 1 + 1 + 2 + 4 + 8, 1 + 2 + 4 + 8 + 8, 2 + 4 + 8 + 8 + 8}));
}

// The median of a plane's column sums plus 1/16: sums fall clearly on both
// sides, so a huge normaliser gives weights of exactly 0 and 1.
float split_offset(const Plane& vertical_sums) {
  // Sorts a copy, so the caller's plane keeps its pixel order.
  Plane sorted(vertical_sums);
  std::sort(sorted.begin(), sorted.end());
  // The sums are multiples of 1/8, so adding 1/16 puts the offset halfway between two possible
  // sums and it equals none of them. A median of 5.25 gives 5.3125, with 5.25 below it and 5.375
  // above. The plane must not be empty, since element size / 2 is read.
  return sorted[sorted.size() / 2] + 0.0625f;
}

// The column sums nlm_vertical_weight weighs.
Plane vertical_sums(const Plane& in, uint32_t w, uint32_t h, uint32_t p) {
  Plane out(in.size());
  for (int32_t y = 0; y < static_cast<int32_t>(h); ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      float s = 0.0f;
      // The radius is made signed before it is negated, because negating the unsigned value would
      // wrap and the loop would not start at -p.
      for (int32_t d = -static_cast<int32_t>(p); d <= static_cast<int32_t>(p); ++d) {
        // Rows past the edge repeat the edge row, so a sum has 2p + 1 taps at any height. With h =
        // 5, p = 9 and y = 0, row 0 is taken 10 times, rows 1 to 3 once each and row 4 six times,
        // 19 in all.
        s += in[uint64_t(std::clamp<int32_t>(y + d, 0, static_cast<int32_t>(h) - 1)) * w + x];
      }
      out[uint64_t(y) * w + x] = s;
    }
  }
  return out;
}

void vertical_weight_is_zero_or_one_around_the_offset(gpu::GpuClient& client) {
  // 20x5 with radius 9 and 70x17 with radius 16 have windows taller than the plane, so even the
  // middle row clamps at both ends. 1x1 with radius 0 is a single tap.
  constexpr SumCase kCases[] = {{33, 9, 2}, {20, 5, 9}, {70, 17, 16}, {1, 1, 0}};
  for (const SumCase& c : kCases) {
    const std::string what = shape_text(c.w, c.h) + " P=" + std::to_string(c.patch_radius);
    SCOPED_TRACE(what);
    const Plane in = make_plane(c.w, c.h, c.h + 11);
    const float offset = split_offset(vertical_sums(in, c.w, c.h, c.patch_radius));
    const gpu::GpuBuffer b = plane_buffer(client, in);
    const gpu::GpuBuffer out = empty_plane(client, c.w, c.h);
    const k::NlmVerticalWeightInfo info{
        .width = c.w, .height = c.h, .patch_radius = c.patch_radius, .block_x = 32, .block_y = 8};
    struct Weighting {
      float h2, offset, tol;
    };
    // The first entry splits the sums of this plane at their median and the second uses a zero
    // normaliser; both must match exactly. The third gives weights between 0 and 1, which are
    // rounded, so it carries a tolerance.
    const Weighting weightings[] = {
        {kHuge, offset, 0.0f}, {0.0f, 0.0f, 0.0f}, {0.01f, 1.0f, 2e-6f}};
    for (const Weighting& g : weightings) {
      LMX_ASSERT_OK(launch(client, info,
                           {.input = b.whole(),
                            .output = out.whole(),
                            .h2_inv_norm = g.h2,
                            .noise_offset = g.offset}));
      const Plane want = separable::vertical_weight(in, c.w, c.h, c.patch_radius, g.h2, g.offset);
      const Plane got = plane_of(client, out, c.w, c.h, what);
      if (g.tol == 0.0f) {
        expect_same_floats(got, want, "h2=" + std::to_string(g.h2));
        // Confirms that the case really produces weights of 0 and 1. With values in between, exact
        // equality would depend on how device and host round.
        for (float v : want) EXPECT_TRUE(v == 0.0f || v == 1.0f) << v;
      } else {
        expect_near_floats(got, want, 0.0f, g.tol, "h2=" + std::to_string(g.h2));
      }
    }
  }
}

// keep: a partner frame that repeats the clip's end weighs 0.
struct PairCase {
  uint32_t w, h, lanes, patch_radius;
  Offset q;
  bool confidence;
  separable::Keep keep;
};
// The cases cover 1, 2 and 4 lanes, windows taller than the frame (20x5 with radius 9, 70x17 with
// radius 16), an offset of 45 that leaves a frame 37 wide, and one silenced direction at a time,
// with and without confidence.
constexpr PairCase kPairs[] = {
    {33, 9, 1, 2, {3, -2}, false, {}},
    {20, 5, 4, 9, {-2, 3}, false, {}},
    {40, 12, 2, 0, {0, 0}, false, {}},
    {37, 10, 1, 3, {45, -1}, true, {}},
    {70, 17, 4, 16, {1, 1}, true, {}},
    {1, 1, 1, 1, {2, 2}, false, {}},
    {33, 9, 2, 2, {-1, 2}, true, {.fwd = 0.0f, .bwd = 1.0f}},
    {37, 10, 1, 3, {2, 0}, false, {.fwd = 1.0f, .bwd = 0.0f}},
};

void pair_accumulate_sums_the_backward_plane_around_the_partner(gpu::GpuClient& client) {
  for (const PairCase& c : kPairs) {
    const std::string what = shape_text(c.w, c.h) + " n=" + std::to_string(c.lanes) +
                             " P=" + std::to_string(c.patch_radius) + " q=(" +
                             std::to_string(c.q.x) + "," + std::to_string(c.q.y) + ")" +
                             (c.confidence ? " with confidence" : "") +
                             (c.keep.fwd == 0.0f ? " forward repeat" : "") +
                             (c.keep.bwd == 0.0f ? " backward repeat" : "");
    SCOPED_TRACE(what);
    // Four lanes carry three channels and a spare, while one or two lanes are full.
    const uint32_t channels = c.lanes == 4 ? 3 : c.lanes;
    // The launch below names slots 0 and 2. Slot 1 holds different random data, so a kernel that
    // read it would change the accumulated values.
    const Ring ring = make_ring(c.w, c.h, c.lanes, channels, 3, c.w + c.h);
    const Plane hf = make_plane(c.w, c.h, 5 + c.w);
    const Plane hb = make_plane(c.w, c.h, 6 + c.w);
    // Stays default-constructed when the case has no confidence. Its step and block counts are
    // still copied into info below.
    separable::Confidence conf;
    if (c.confidence) {
      // Whole blocks only: the pixels past the last one use the last one;
      // the last column and row of blocks (where there are two or more) lie
      // past the inner ones, whose nearest the pixels there use.
      const uint32_t bx = std::max(c.w / 8, 1u), by = std::max(c.h / 8, 1u);
      // The block counts are at least 1, so subtracting 1 cannot wrap, and the outer max keeps at
      // least one inner block. 37x10 gives 4 x 1 blocks with 3 x 1 inner ones; 70x17 gives 8 x 2
      // with 7 x 1.
      conf = {true, 8, bx, by, std::max(bx - 1, 1u), std::max(by - 1, 1u), {}, {}};
      const uint32_t blocks = conf.blocks_x * conf.blocks_y;
      // Forward cycles through 0, 0.5, 1 and backward through 0.5, 1, 0, so no block has the same
      // value in both and swapped planes would show. Halves keep the products with the pixel
      // values exact.
      for (uint32_t i = 0; i < blocks; ++i) {
        conf.fwd.push_back(static_cast<float>(i % 3) * 0.5f);
        conf.bwd.push_back(static_cast<float>((i + 1) % 3) * 0.5f);
      }
    }
    // The offset is taken from the forward plane but used for both directions. Sums of hb are
    // multiples of 1/8 as well, so they also miss it by at least 1/16 and their weights are
    // exactly 0 or 1 too.
    const float offset = split_offset(vertical_sums(hf, c.w, c.h, c.patch_radius));
    const uint64_t px = uint64_t{c.w} * c.h;
    separable::Accumulators acc{std::vector<float>(px * c.lanes), std::vector<float>(px),
                                std::vector<float>(px)};
    // The start is deliberately not zero, so a launch that overwrites instead of adding fails.
    // Where max_weight begins at 0.5, a weight of 1 must raise it and a weight of 0 must leave it.
    // The values are quarters, halves and eighths, so the additions stay exact.
    for (uint64_t i = 0; i < px; ++i) {
      acc.weight_sum[i] = static_cast<float>(i % 5) * 0.25f;
      acc.max_weight[i] = (i % 4 == 0) ? 0.5f : 0.0f;
      for (uint32_t l = 0; l < c.lanes; ++l)
        acc.accum[i * c.lanes + l] = static_cast<float>(l) / 8.0f;
    }
    const k::NlmVweightPairAccumulateInfo info{.n = c.lanes,
                                               .use_confidence = c.confidence,
                                               .width = c.w,
                                               .height = c.h,
                                               .patch_radius = c.patch_radius,
                                               .block_x = 32,
                                               .block_y = 8,
                                               .step = conf.step,
                                               .blocks_x = conf.blocks_x,
                                               .blocks_y = conf.blocks_y,
                                               .inner_x = conf.inner_x,
                                               .inner_y = conf.inner_y};
    const auto run = pair_accumulate(client, info, ring, hf, hb, conf, acc, 0, 2, c.q, kHuge,
                                     offset, what, c.keep);
    // The result is empty when the launch failed, so this leaves the test before it is
    // dereferenced.
    ASSERT_TRUE(run);
    expect_same_floats(run->got.accum, run->want.accum, "accum");
    expect_same_floats(run->got.weight_sum, run->want.weight_sum, "weight_sum");
    expect_same_floats(run->got.max_weight, run->want.max_weight, "max_weight");
  }
}

// Covers weights between 0 and 1, which the huge normaliser rules out. Radius 9 on 11 rows gives
// 19 taps, so every column sum includes repeated edge rows.
void pair_accumulate_with_a_moderate_normaliser(gpu::GpuClient& client) {
  const uint32_t w = 35, h = 11, p = 9;
  const Ring ring = make_ring(w, h, 2, 2, 3, 77);
  const Plane hf = make_plane(w, h, 78);
  const Plane hb = make_plane(w, h, 79);
  const uint64_t px = uint64_t{w} * h;
  // The accumulators start at zero here, so the results hold just what this one pair adds.
  separable::Accumulators acc{std::vector<float>(px * 2), std::vector<float>(px),
                              std::vector<float>(px)};
  const k::NlmVweightPairAccumulateInfo info{.n = 2,
                                             .use_confidence = false,
                                             .width = w,
                                             .height = h,
                                             .patch_radius = p,
                                             .block_x = 32,
                                             .block_y = 8,
                                             .step = 1,
                                             .blocks_x = 1,
                                             .blocks_y = 1};
  // Forward is slot 2 and backward slot 0, the reverse of the sweep above, so a kernel that
  // assumed a fixed slot order would fail in one of the two.
  const auto run = pair_accumulate(client, info, ring, hf, hb, {}, acc, 2, 0, {-4, 2}, 0.02f, 1.5f,
                                   "moderate normaliser");
  ASSERT_TRUE(run);
  // The weights are rounded here, so the three results are compared with tolerances instead of bit
  // for bit.
  expect_near_floats(run->got.accum, run->want.accum, 1e-6f, 1e-5f, "accum");
  expect_near_floats(run->got.weight_sum, run->want.weight_sum, 1e-6f, 1e-5f, "weight_sum");
  expect_near_floats(run->got.max_weight, run->want.max_weight, 1e-6f, 1e-5f, "max_weight");
}

}  // namespace

// The check functions have internal linkage, so these lists are how code outside this source
// reaches them. A new check must be added to one of the lists to be run.
std::vector<ReferenceCheck> distance_checks() {
  return {
      {"DistanceAndItsGuideFormMatchTheReference", distance_and_its_guide_form_match_the_reference},
      {"DistanceOfOneChannelIsThreeTimesTheSquare",
       distance_of_one_channel_is_three_times_the_square}};
}

std::vector<ReferenceCheck> distance_pair_checks() {
  return {{"PairDistanceStoresTheBackwardDistanceAtThePartner",
           pair_distance_stores_the_backward_distance_at_the_partner},
          {"PairDistanceOfTheWorkedExample", pair_distance_of_the_worked_example}};
}

// Holds just the hand-worked row. The sweep over kSums launches nlm_horizontal_sum as well, but it
// is listed with the pair checks below.
std::vector<ReferenceCheck> horizontal_sum_checks() {
  return {{"HorizontalSumAtTheLeftEdgeRepeatsColumnZero",
           horizontal_sum_at_the_left_edge_repeats_column_zero}};
}

// This one entry covers two kernels, so a failure under the pair's name can come from the single
// sum. The label passed to expect_same_floats tells which.
std::vector<ReferenceCheck> horizontal_sum_pair_checks() {
  return {{"HorizontalSumsClampAtTheEdges", horizontal_sums_clamp_at_the_edges}};
}

std::vector<ReferenceCheck> vertical_weight_checks() {
  return {{"VerticalWeightIsZeroOrOneAroundTheOffset",
           vertical_weight_is_zero_or_one_around_the_offset}};
}

// The first check demands exact equality and the second allows a tolerance, so a failure in the
// second alone points to fractional weights or the swapped slots.
std::vector<ReferenceCheck> vweight_pair_accumulate_checks() {
  return {{"PairAccumulateSumsTheBackwardPlaneAroundThePartner",
           pair_accumulate_sums_the_backward_plane_around_the_partner},
          {"PairAccumulateWithAModerateNormaliser", pair_accumulate_with_a_moderate_normaliser}};
}

}  // namespace lumivex::test::kernels::nlmeans::separable
