// The pyramid, warp and chain kernels against their CPU references, as the
// kernel registry runs them on every device, bit for bit, on tiny frames: what each writes, and
// that it writes nothing else of its buffer.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "kernels/motion/chain_compose.hpp"
#include "kernels/motion/downscale.hpp"
#include "kernels/motion/extract_luma.hpp"
#include "kernels/motion/pair_zero.hpp"
#include "kernels/motion/warp.hpp"
#include "lumivex-core/kernels/motion/reference.hpp"
#include "lumivex-core/kernels/motion/reference_checks.hpp"
#include "support/device.hpp"

namespace lumivex::test::kernels::motion {
namespace {

namespace k = core::kernels::motion;

constexpr float kSentinel = -7.0f;
constexpr int32_t kIntSentinel = -777;

// Dyadic values in [-0.5, 1.5): sums of four are exact, and values outside
// [0, 1] must pass unchanged.
std::vector<float> dyadic(size_t count, uint32_t seed) {
  std::mt19937 gen(seed);
  std::vector<float> v(count);
  for (float& f : v) f = static_cast<float>(static_cast<int>(gen() % 512) - 128) / 256.0f;
  return v;
}

void extraction_copies_lane_zero_of_one_slot_into_one_plane(gpu::GpuClient& client) {
  constexpr uint32_t kW = 17, kH = 9, kSlots = 3;
  const size_t plane = kW * kH;
  for (uint64_t n : {1u, 2u, 4u}) {
    for (uint32_t slot : {0u, kSlots - 1}) {
      SCOPED_TRACE(std::to_string(n) + " lanes, slot " + std::to_string(slot));
      const std::vector<float> ring = dyadic(plane * kSlots * n, 3 + slot);
      auto src = upload(client, ring);
      // The plane is bound inside a larger buffer whose other floats must stay;
      // 160 floats keep the binding aligned.
      constexpr size_t kAt = 160;
      auto dst = upload(client, std::vector<float>(kAt + 2 * plane, kSentinel));
      k::ClientLauncher l(client);
      LMX_ASSERT_OK(launch(l, k::NlmMcExtractLumaInfo{.n = n, .width = kW, .height = kH},
                           {src.whole(), dst.view(kAt * 4, plane * 4), slot, 0}));
      const auto got = read_back<float>(client, dst);
      std::vector<float> want(kAt + 2 * plane, kSentinel);
      const auto luma = extract_luma(ring, static_cast<uint32_t>(n), kW, kH, slot);
      std::copy(luma.begin(), luma.end(), want.begin() + kAt);
      expect_same_floats(got, want, "pyramid buffer");
    }
  }
}

void downscale_averages_two_by_two_blocks(gpu::GpuClient& client) {
  struct Case {
    uint32_t sw, sh, dw, dh, src_frame, dst_frame;
  };
  const Case cases[] = {
      {8, 6, 4, 3, 0, 0},      // even sides
      {5, 5, 2, 2, 0, 0},      // the pass's rounding down: the last column is never read
      {5, 5, 3, 3, 0, 0},      // rounding up: the last column repeats its even tap
      {1, 1, 1, 1, 0, 0},      // a single pixel
      {40, 40, 20, 20, 0, 0},  // two by two workgroups, threads past the plane idle
      {8, 6, 4, 3, 2, 1},      // plane indices address whole planes
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.sw) + "x" + std::to_string(c.sh) + " to " + std::to_string(c.dw) +
                 "x" + std::to_string(c.dh));
    const size_t src_plane = size_t{c.sw} * c.sh, dst_plane = size_t{c.dw} * c.dh;
    const std::vector<float> src_values = dyadic(src_plane * (c.src_frame + 1), 5);
    auto src = upload(client, src_values);
    auto dst = upload(client, std::vector<float>(dst_plane * (c.dst_frame + 2), kSentinel));
    k::ClientLauncher l(client);
    LMX_ASSERT_OK(
        launch(l,
               k::NlmMcDownscaleInfo{
                   .src_width = c.sw, .src_height = c.sh, .dst_width = c.dw, .dst_height = c.dh},
               {src.whole(), dst.whole(), c.src_frame, c.dst_frame}));
    std::vector<float> want(dst_plane * (c.dst_frame + 2), kSentinel);
    const std::vector<float> plane(src_values.begin() + c.src_frame * src_plane,
                                   src_values.begin() + (c.src_frame + 1) * src_plane);
    const auto mean = downscale(plane, c.sw, c.sh, c.dw, c.dh);
    std::copy(mean.begin(), mean.end(), want.begin() + c.dst_frame * dst_plane);
    expect_same_floats(read_back<float>(client, dst), want, "levels");
  }
  // A level more than half the one below is refused when it is described.
  EXPECT_FALSE(kernel_spec(
      k::NlmMcDownscaleInfo{.src_width = 5, .src_height = 5, .dst_width = 4, .dst_height = 3}));
}

void warp_gathers_whole_pixels_through_clamped_block_vectors(gpu::GpuClient& client) {
  // 37 x 21 with a step of 8: partial last blocks in both axes; vectors far
  // outside the frame clamp each axis on its own.
  constexpr uint32_t kW = 37, kH = 21, kSlots = 3, kStep = 8;
  struct Case {
    const char* name;
    uint32_t blocks_x, blocks_y, inner_x, inner_y;
    bool zero;
  };
  const Case cases[] = {
      {"a full grid", 5, 3, 5, 3, false},
      {"all vectors zero copy the slot", 5, 3, 5, 3, true},
      {"a grid smaller than the frame uses its last block", 2, 1, 2, 1, false},
      {"blocks past the edge move by the nearest inner one", 5, 3, 3, 1, false},
  };
  for (uint64_t n : {1u, 2u, 4u}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::to_string(n) + " lanes, " + c.name);
      const size_t frame = size_t{kW} * kH * n;
      const std::vector<float> ring = dyadic(frame * kSlots, 9);
      std::mt19937 gen(17);
      std::vector<int32_t> field(2 * size_t{c.blocks_x} * c.blocks_y, 0);
      if (!c.zero) {
        for (int32_t& v : field) v = static_cast<int32_t>(gen() % 21) - 10;
        field[0] = -1000;  // left of the frame, keeps its vertical motion
        field.back() = 1000;
      }
      auto src = upload(client, ring);
      auto dst = upload(client, std::vector<float>(frame * kSlots, kSentinel));
      auto mv = upload(client, field);
      k::ClientLauncher l(client);
      LMX_ASSERT_OK(launch(l,
                           k::NlmMcWarpInfo{.n = n,
                                            .step = kStep,
                                            .blocks_x = c.blocks_x,
                                            .blocks_y = c.blocks_y,
                                            .width = kW,
                                            .height = kH,
                                            .inner_x = c.inner_x,
                                            .inner_y = c.inner_y},
                           {src.whole(), dst.whole(), mv.whole(), 1, 2}));
      std::vector<float> want(frame * kSlots, kSentinel);
      const auto moved = warp(ring, static_cast<uint32_t>(n), kW, kH, 1, field, kStep, c.blocks_x,
                              c.inner_x, c.inner_y);
      std::copy(moved.begin(), moved.end(), want.begin() + 2 * frame);
      if (c.zero) {
        EXPECT_TRUE(std::equal(moved.begin(), moved.end(), ring.begin() + frame));
      }
      expect_same_floats(read_back<float>(client, dst), want, "warped ring");
    }
  }
}

void pair_clearing_zeroes_exactly_its_field(gpu::GpuClient& client) {
  for (uint32_t length : {2u, 512u, 600u}) {
    SCOPED_TRACE("length " + std::to_string(length));
    auto ring = upload(client, std::vector<int32_t>(length + 64, kIntSentinel));
    k::ClientLauncher l(client);
    LMX_ASSERT_OK(
        launch(l, k::NlmMcPairZeroInfo::for_length(length), {ring.view(16 * 4, length * 4)}));
    std::vector<int32_t> want(length + 64, kIntSentinel);
    std::fill(want.begin() + 16, want.begin() + 16 + length, 0);
    EXPECT_EQ(read_back<int32_t>(client, ring), want);
  }
}

void chains_compose_the_vectors_under_the_walking_point(gpu::GpuClient& client) {
  // A frame 100 pixels wide with a step of 8: 13 columns, the last block's
  // walk starting outside the frame. Four pair slots of padded fields.
  ChainGeometry g;
  g.pair_slots = 4;
  g.step = 8;
  g.width = 100;
  g.height = 20;
  g.blocks_x = 13;
  g.blocks_y = 3;
  g.dir_len = 2 * 13 * 3 + 6;
  g.slot_len = 2 * g.dir_len;
  std::mt19937 gen(23);
  std::vector<int32_t> ring(size_t{g.pair_slots} * g.slot_len);
  for (int32_t& v : ring) v = static_cast<int32_t>(gen() % 31) - 15;
  auto pair_ring = upload(client, ring);
  struct Case {
    bool forward;
    uint32_t steps, start;
  };
  // Zero hops write zeros; one hop is the block's own vector; the walks wrap
  // the slot index both ways.
  const Case cases[] = {{true, 0, 1},  {true, 1, 2}, {false, 1, 2}, {true, 2, 3},
                        {false, 2, 0}, {true, 4, 1}, {false, 3, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.forward ? "forward " : "backward ") + std::to_string(c.steps) +
                 " from " + std::to_string(c.start));
    g.forward = c.forward;
    g.steps = c.steps;
    const size_t field = 2 * size_t{g.blocks_x} * g.blocks_y;
    auto mv = upload(client, std::vector<int32_t>(field + 8, kIntSentinel));
    k::ClientLauncher l(client);
    LMX_ASSERT_OK(launch(l,
                         k::NlmMcChainComposeInfo{.forward = g.forward,
                                                  .steps = g.steps,
                                                  .pair_ring_slots = g.pair_slots,
                                                  .dir_len = g.dir_len,
                                                  .slot_len = g.slot_len,
                                                  .step = g.step,
                                                  .width = g.width,
                                                  .height = g.height,
                                                  .blocks_x = g.blocks_x,
                                                  .blocks_y = g.blocks_y},
                         {pair_ring.whole(), mv.view(0, field * 4), c.start}));
    std::vector<int32_t> want = chain_compose(ring, g, c.start);
    want.resize(field + 8, kIntSentinel);
    const auto got = read_back<int32_t>(client, mv);
    EXPECT_EQ(got, want);
    if (c.steps == 1) {
      // One hop reads the block's own vector of its direction.
      const size_t o = size_t{c.start} * g.slot_len + (c.forward ? 0 : g.dir_len);
      EXPECT_TRUE(std::equal(got.begin(), got.begin() + field, ring.begin() + o));
    }
  }
}

void a_walk_leaving_the_frame_looks_up_the_edge_block(gpu::GpuClient& client) {
  // Block (0, 0) starts at (4, 4); (-10, 3) moves it to (-6, 7), where the
  // lookup of the second hop is pixel (0, 7): block (0, 0) of the next pair.
  ChainGeometry g{true, 2, 2, 8, 16, 8, 16, 8, 2, 1};
  std::vector<int32_t> ring(32, 99);
  ring[0] = -10, ring[1] = 3;   // slot 0, direction 0, block 0
  ring[16] = 5, ring[17] = -2;  // slot 1, direction 0, block 0
  auto pair_ring = upload(client, ring);
  auto mv = upload(client, std::vector<int32_t>(4, kIntSentinel));
  k::ClientLauncher l(client);
  LMX_ASSERT_OK(launch(l,
                       k::NlmMcChainComposeInfo{.forward = true,
                                                .steps = 2,
                                                .pair_ring_slots = 2,
                                                .dir_len = 8,
                                                .slot_len = 16,
                                                .step = 8,
                                                .width = 16,
                                                .height = 8,
                                                .blocks_x = 2,
                                                .blocks_y = 1},
                       {pair_ring.whole(), mv.whole(), 0}));
  const auto got = read_back<int32_t>(client, mv);
  EXPECT_EQ(got[0], -5);
  EXPECT_EQ(got[1], 1);
  EXPECT_EQ(got, chain_compose(ring, g, 0));
}

}  // namespace

std::vector<ReferenceCheck> extract_luma_checks() {
  return {{"ExtractionCopiesLaneZeroOfOneSlotIntoOnePlane",
           extraction_copies_lane_zero_of_one_slot_into_one_plane}};
}

std::vector<ReferenceCheck> downscale_checks() {
  return {{"DownscaleAveragesTwoByTwoBlocks", downscale_averages_two_by_two_blocks}};
}

std::vector<ReferenceCheck> warp_checks() {
  return {{"WarpGathersWholePixelsThroughClampedBlockVectors",
           warp_gathers_whole_pixels_through_clamped_block_vectors}};
}

std::vector<ReferenceCheck> pair_zero_checks() {
  return {{"PairClearingZeroesExactlyItsField", pair_clearing_zeroes_exactly_its_field}};
}

std::vector<ReferenceCheck> chain_compose_checks() {
  return {{"ChainsComposeTheVectorsUnderTheWalkingPoint",
           chains_compose_the_vectors_under_the_walking_point},
          {"AWalkLeavingTheFrameLooksUpTheEdgeBlock",
           a_walk_leaving_the_frame_looks_up_the_edge_block}};
}

}  // namespace lumivex::test::kernels::motion
