/*
 * Runs one fused pass on the GPU over frames given by a test and reads the results back. info_for
 * derives the dimensions of the kernel's record; run_pass lays the frames out in a ring, makes
 * motion vectors for a steady pan, uploads everything, clears the accumulators, launches the pass
 * and normalises the centre frame. That order matters, since the pass works on the cleared
 * accumulators and the normalising step reads what it left there. Failures are recorded with the
 * test framework and return nullopt, so a caller must check the result before using it.
 */
#include "collab_fused/fused_pass.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <iterator>

#include "kernels/collab/aggregate.hpp"
#include "kernels/collab/collab_normalise.hpp"
#include "kernels/collab/collab_zero_accum.hpp"
#include "kernels/collab/transforms.hpp"
#include "support/buffers.hpp"

namespace lumivex::test::collab {

namespace {

namespace ck = core::collab::kernels;
namespace cf = core::collab::kernels::fused;

// Blocks are 16 pixels wide and start every 8, so neighbours overlap by half.
constexpr uint32_t kBlkStep = 8, kBlkSize = 16;

}  // namespace

// Three channels take four lanes. The ring, the accumulators and sigma are sized by lanes, while
// loops over real data stop at channels.
uint32_t lanes_for(uint32_t channels) { return channels == 3 ? 4 : channels; }

// Rotates the window within the ring: with radius 2, positions 0 to 4 go to slots 1, 2, 3, 4, 0
// and the centre to slot 3. For any radius above 0 no position equals its slot, so mixing up the
// two picks the wrong frame.
uint32_t slot_of(uint32_t q, uint32_t radius) { return (q + 1) % (2 * radius + 1); }

cf::CollabFusedInfo info_for(const PassInput& in) {
  cf::CollabFusedInfo info;
  info.n = lanes_for(in.channels);
  info.warp_uniform = in.warp_uniform;
  info.radius = in.radius;
  info.grid_frames = cf::grid_frames_for(in.radius);
  info.refine = in.refine;
  info.blk_step = kBlkStep;
  info.blksize = kBlkSize;
  // Counts whole blocks: a width of 64 gives (64 - 16) / 8 + 1 = 7. Width and height must be at
  // least 16, as the subtraction is unsigned.
  info.blocks_x = (in.width - kBlkSize) / kBlkStep + 1;
  info.blocks_y = (in.height - kBlkSize) / kBlkStep + 1;
  // Fields start at 16-byte boundaries, as on the CPU adapter.
  info.mv_stride = (info.blocks_x * info.blocks_y * 2 + 3) / 4 * 4;
  // Rounds up to a multiple of four 4-byte elements: 7 x 7 blocks need 49 confidences, stored as
  // 52, and 98 vector components, stored as 100.
  info.conf_stride = (info.blocks_x * info.blocks_y + 3) / 4 * 4;
  info.width = in.width;
  info.height = in.height;
  info.channels = in.channels;
  info.k_max = 8;
  info.stored_ch = lanes_for(in.channels);
  info.spatial_radius = in.spatial_radius;
  info.refs_x = cf::refs_x_for(in.width);
  info.map_cols = cf::map_cells_for(in.width);
  info.map_rows = cf::map_cells_for(in.height);
  info.pooled = in.pooled;
  return info;
}

std::optional<PassOutput> run_pass(gpu::GpuClient& client, const PassInput& in) {
  const cf::CollabFusedInfo info = info_for(in);
  const uint32_t slots = 2 * in.radius + 1, lanes = lanes_for(in.channels);
  const uint32_t pixels = in.width * in.height;
  // The copy below indexes a frame for every window position.
  EXPECT_EQ(in.frames.size(), slots);
  std::vector<float> ring(size_t{slots} * pixels * lanes);
  for (uint32_t q = 0; q < slots; ++q) {
    std::copy(in.frames[q].begin(), in.frames[q].end(),
              ring.begin() + size_t{slot_of(q, in.radius)} * pixels * lanes);
  }
  // Neighbour step t is window position t (t < r) or t + 1; its vectors
  // point to where the pan moved the content.
  const uint32_t neighbours = std::max(1u, 2 * in.radius);
  // Radius 0 has no neighbours, yet one unused entry is kept so that these buffers are not empty.
  std::vector<uint32_t> neighbour_slots(neighbours, 0);
  std::vector<int32_t> mv(size_t{neighbours} * std::max(1u, info.mv_stride), 0);
  std::vector<float> confidence(size_t{neighbours} * std::max(1u, info.conf_stride), 0.9f);
  for (uint32_t t = 0; t < 2 * in.radius; ++t) {
    // Skips the centre: with radius 2, t = 1 is position 1 (o = -1, vector +dx) and t = 2 is
    // position 3 (o = 1, vector -dx).
    const uint32_t q = t < in.radius ? t : t + 1;
    neighbour_slots[t] = slot_of(q, in.radius);
    const int32_t o = static_cast<int32_t>(q) - static_cast<int32_t>(in.radius);
    for (uint32_t b = 0; b < info.blocks_x * info.blocks_y; ++b) {
      mv[t * info.mv_stride + 2 * b] = -o * in.dx;
      mv[t * info.mv_stride + 2 * b + 1] = -o * in.dy;
    }
  }
  const std::array<float, 8> profile = ck::dct_noise_profile(0.0f);
  const std::array<float, 8> kaiser = ck::kaiser_window(2.0f);
  std::vector<float> sigma(lanes, 0.0f);
  // A padding lane keeps sigma 0.
  for (uint32_t c = 0; c < in.channels; ++c) sigma[c] = in.sigma;
  const uint32_t refs = info.refs_x * cf::refs_y_for(in.height);
  // The sentinel shows which weights the pass wrote, and the 64 entries beyond refs show writes
  // past the last reference.
  std::vector<float> group_weight(refs + 64, kWeightSentinel);

  auto ring_buf = upload(client, ring), mv_buf = upload(client, mv),
       conf_buf = upload(client, confidence), slots_buf = upload(client, neighbour_slots),
       sigma_buf = upload(client, sigma), curve_buf = upload(client, std::vector<float>(16, 0.0f)),
       map_buf = upload(client, std::vector<float>(info.map_cols * info.map_rows, 1.0f)),
       profile_buf = upload(client, std::vector<float>(profile.begin(), profile.end())),
       kaiser_buf = upload(client, std::vector<float>(kaiser.begin(), kaiser.end())),
       weight_buf = upload(client, group_weight);
  auto accum = zeros(client, uint64_t{slots} * pixels * lanes * 4);
  auto wsum = zeros(client, uint64_t{slots} * pixels * 4);
  auto centre = zeros(client, uint64_t{pixels} * lanes * 4);
  const gpu::GpuBuffer* all[] = {&ring_buf,  &mv_buf,  &conf_buf,    &slots_buf,  &sigma_buf,
                                 &curve_buf, &map_buf, &profile_buf, &kaiser_buf, &weight_buf,
                                 &accum,     &wsum,    &centre};
  if (std::any_of(std::begin(all), std::end(all), [](const auto* b) { return !b->valid(); })) {
    ADD_FAILURE() << "allocation failed";
    return std::nullopt;
  }
  const auto zero = ck::CollabZeroAccumInfo::for_frame(pixels, lanes);
  // The offset counts pixels, without the lanes factor used when filling the ring.
  for (uint32_t s = 0; s < slots; ++s) {
    auto ok = ck::launch(client, zero, accum.whole(), wsum.whole(), s * pixels);
    // EXPECT with an explicit return, because ASSERT returns void and cannot be used in a function
    // that returns a value.
    EXPECT_TRUE(ok.has_value()) << ok.error().chain();
    if (!ok) return std::nullopt;
  }
  const cf::CollabFusedBuffers buffers{ring_buf.whole(),  mv_buf.whole(),      conf_buf.whole(),
                                       slots_buf.whole(), sigma_buf.whole(),   curve_buf.whole(),
                                       map_buf.whole(),   profile_buf.whole(), kaiser_buf.whole(),
                                       accum.whole(),     wsum.whole(),        weight_buf.whole()};
  // Fields not assigned below, curve_valid and map_mode, keep what the record starts with, in both
  // branches.
  cf::CollabFusedScalars scalars;
  scalars.centre_slot = slot_of(in.radius, in.radius);
  scalars.c_min = 0.5f;
  scalars.lambda_ht = in.lambda_ht;
  scalars.weight_scale = ck::weight_scale(profile, in.sigma);
  scalars.accum_scale = ck::accum_scale(in.spatial_radius, in.radius);
  scalars.pool_ratio = 0.58201063f;
  if (in.extra_rows == 0) {
    auto ok = cf::launch(client, info, buffers, scalars);
    EXPECT_TRUE(ok.has_value()) << ok.error().chain();
    if (!ok) return std::nullopt;
  } else {
    // Straight to the runtime with a taller grid than the record's.
    auto spec = cf::kernel_spec(info);
    EXPECT_TRUE(spec.has_value()) << spec.error().chain();
    if (!spec) return std::nullopt;
    gpu::LaunchGrid grid = cf::launch_grid(info);
    grid.y += in.extra_rows;
    // These are plain arrays, so the order of the views and values alone tells the kernel which is
    // which.
    const std::array views{
        buffers.ring,   buffers.mv_field,    buffers.confidence,   buffers.neighbour_slots,
        buffers.sigma,  buffers.noise_curve, buffers.strength_map, buffers.dct_profile,
        buffers.kaiser, buffers.accum,       buffers.wsum,         buffers.group_weight};
    const std::array<gpu::ScalarValue, 8> values{
        scalars.centre_slot, scalars.c_min,        scalars.lambda_ht,   scalars.curve_valid,
        scalars.map_mode,    scalars.weight_scale, scalars.accum_scale, scalars.pool_ratio};
    auto ok = client.launch(*spec, grid, views, values);
    EXPECT_TRUE(ok.has_value()) << ok.error().chain();
    if (!ok) return std::nullopt;
  }
  const ck::CollabNormaliseInfo normalise{lanes, in.width, in.height, in.channels, lanes};
  // Only the centre slot is normalised; accum and wsum are returned raw, with all slots, as
  // integers.
  auto ok = ck::launch(client, normalise, accum.whole(), wsum.whole(), centre.whole(),
                       ring_buf.whole(), scalars.centre_slot * pixels);
  EXPECT_TRUE(ok.has_value()) << ok.error().chain();
  if (!ok) return std::nullopt;
  return PassOutput{read_back<int32_t>(client, accum), read_back<int32_t>(client, wsum),
                    read_back<float>(client, weight_buf), read_back<float>(client, centre)};
}

}  // namespace lumivex::test::collab
