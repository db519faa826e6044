/*
 * Builds the inputs of one collab_fused launch, runs it on the caller's client and copies what the
 * kernel wrote back to the host. A PassInput is first turned into a kernel record and a set of
 * synthetic tables, which then go to the run_pass overload that takes both in full. That overload
 * uploads the tables, clears the accumulators, launches the pass, normalises the centre slot and
 * reads back. The order matters, because the pass adds to the accumulators and the normalisation
 * reads their sums.
 */
#include "lumivex-core/kernels/collab/fused/fused_pass.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <iterator>

#include "kernels/collab/aggregate.hpp"
#include "kernels/collab/collab_normalise.hpp"
#include "kernels/collab/collab_zero_accum.hpp"
#include "kernels/collab/transforms.hpp"
#include "lumivex-core/kernels/collab/packed_sums.hpp"
#include "support/buffers.hpp"

namespace lumivex::test::kernels::collab::fused {

namespace {

namespace ck = core::kernels::collab;
namespace cf = core::kernels::collab::fused;

// The step is half the size, so neighbouring motion blocks overlap by 8 pixels.
constexpr uint32_t kBlkStep = 8, kBlkSize = 16;

}  // namespace

// Three channels are padded to four lanes; other counts are stored as they are.
uint32_t lanes_for(uint32_t channels) { return channels == 3 ? 4 : channels; }

// The rotation by one keeps window positions and ring slots apart: with radius 1, positions 0, 1,
// 2 land in slots 1, 2, 0. Code that confused the two would read the wrong frame.
uint32_t slot_of(uint32_t q, uint32_t radius) { return (q + 1) % (2 * radius + 1); }

cf::CollabFusedInfo info_for(const PassInput& in) {
  PassShape shape;
  shape.width = in.width;
  shape.height = in.height;
  shape.channels = in.channels;
  shape.lanes = lanes_for(in.channels);
  shape.radius = in.radius;
  shape.grid_frames = cf::grid_frames_for(in.radius);
  shape.spatial_radius = in.spatial_radius;
  shape.refine = in.refine;
  shape.blk_step = kBlkStep;
  shape.blksize = kBlkSize;
  // Counts only blocks that lie wholly inside the frame: 40 x 24 gives (40 - 16) / 8 + 1 = 4
  // columns and 2 rows. The subtraction is unsigned, so both sides must be at least 16 pixels.
  shape.blocks_x = (in.width - kBlkSize) / kBlkStep + 1;
  shape.blocks_y = (in.height - kBlkSize) / kBlkStep + 1;
  // Fields start at 16-byte boundaries, as on the CPU adapter.
  shape.mv_stride = (shape.blocks_x * shape.blocks_y * 2 + 3) / 4 * 4;
  // Strides count 4-byte entries, rounded up to a multiple of four. Five blocks would take 10
  // vector components, padded to 12, and 5 confidences, padded to 8.
  shape.conf_stride = (shape.blocks_x * shape.blocks_y + 3) / 4 * 4;
  shape.pooled = in.pooled;
  shape.warp_uniform = in.warp_uniform;
  shape.layout = in.layout;
  return info_for(shape);
}

// Each frame must hold width * height * lanes floats, padding lane included, because the copy into
// the ring goes by the frame's own length.
std::optional<PassOutput> run_pass(gpu::GpuClient& client, const PassInput& in) {
  const cf::CollabFusedInfo info = info_for(in);
  const uint32_t slots = 2 * in.radius + 1, lanes = lanes_for(in.channels);
  const uint32_t pixels = in.width * in.height;
  EXPECT_EQ(in.frames.size(), slots);
  PassTables tables;
  tables.ring.assign(size_t{slots} * pixels * lanes, 0.0f);
  for (uint32_t q = 0; q < slots; ++q) {
    std::copy(in.frames[q].begin(), in.frames[q].end(),
              tables.ring.begin() + size_t{slot_of(q, in.radius)} * pixels * lanes);
  }
  // Neighbour step t is window position t (t < r) or t + 1; its vectors
  // point to where the pan moved the content.
  const uint32_t neighbours = std::max(1u, 2 * in.radius);
  // Radius 0 has no neighbours, yet one zeroed step is kept so that none of these tables is empty.
  tables.neighbour_slots.assign(neighbours, 0);
  tables.mv_field.assign(size_t{neighbours} * std::max(1u, info.mv_stride), 0);
  tables.confidence.assign(size_t{neighbours} * std::max(1u, info.conf_stride), 0.9f);
  for (uint32_t t = 0; t < 2 * in.radius; ++t) {
    // Skips the centre: with radius 1, steps 0 and 1 are window positions 0 and 2.
    const uint32_t q = t < in.radius ? t : t + 1;
    tables.neighbour_slots[t] = slot_of(q, in.radius);
    const int32_t o = static_cast<int32_t>(q) - static_cast<int32_t>(in.radius);
    for (uint32_t b = 0; b < info.blocks_x * info.blocks_y; ++b) {
      // Vectors are interleaved x, y and grow with the signed distance o from the centre. With
      // radius 1 and dx = 2, the earlier frame (o = -1) gets +2 and the later one -2. Entries past
      // the last block stay zero as padding.
      tables.mv_field[t * info.mv_stride + 2 * b] = -o * in.dx;
      tables.mv_field[t * info.mv_stride + 2 * b + 1] = -o * in.dy;
    }
  }
  const std::array<float, 8> profile = ck::dct_noise_profile(0.0f);
  const std::array<float, 8> kaiser = ck::kaiser_window(2.0f);
  // A padding lane keeps sigma 0; only real channels get the noise level.
  tables.sigma.assign(lanes, 0.0f);
  for (uint32_t c = 0; c < in.channels; ++c) tables.sigma[c] = in.sigma;
  tables.noise_curve.assign(16, 0.0f);
  tables.strength_map.assign(size_t{info.map_cols} * info.map_rows, 1.0f);
  tables.dct_profile.assign(profile.begin(), profile.end());
  tables.kaiser.assign(kaiser.begin(), kaiser.end());
  tables.centre_slot = slot_of(in.radius, in.radius);
  tables.c_min = 0.5f;
  tables.lambda_ht = in.lambda_ht;
  // Computed from the same profile and sigma that the tables carry, so a change to either must
  // reach both.
  tables.weight_scale = ck::weight_scale(profile, in.sigma);
  tables.accum_scale = ck::accum_scale(in.spatial_radius, in.radius);
  tables.pool_ratio = 0.58201063f;
  return run_pass(client, info, tables, in.extra_rows, in.form);
}

// The reference columns and map cells are derived from the frame size here, while block counts and
// strides are taken from the shape unchanged. The lane count fills both n and stored_ch.
cf::CollabFusedInfo info_for(const PassShape& shape) {
  return {.n = shape.lanes,
          .warp_uniform = shape.warp_uniform,
          .radius = shape.radius,
          .grid_frames = shape.grid_frames,
          .refine = shape.refine,
          .mv_stride = shape.mv_stride,
          .conf_stride = shape.conf_stride,
          .blk_step = shape.blk_step,
          .blksize = shape.blksize,
          .blocks_x = shape.blocks_x,
          .blocks_y = shape.blocks_y,
          .width = shape.width,
          .height = shape.height,
          .channels = shape.channels,
          .k_max = 8,
          .stored_ch = shape.lanes,
          .spatial_radius = shape.spatial_radius,
          .refs_x = cf::refs_x_for(shape.width),
          .map_cols = cf::map_cells_for(shape.width),
          .map_rows = cf::map_cells_for(shape.height),
          .pooled = shape.pooled,
          .layout = shape.layout};
}

// The caller sizes the tables to match info. The ring, for instance, needs slots * pixels * lanes
// floats: 3 * 960 * 1 = 2880 for radius 1 at 40 x 24 in one lane.
std::optional<PassOutput> run_pass(gpu::GpuClient& client, const cf::CollabFusedInfo& info,
                                   const PassTables& tables, uint32_t extra_rows,
                                   cf::DeviceForm form) {
  const uint32_t slots = 2 * info.radius + 1, lanes = info.stored_ch;
  const uint32_t pixels = info.width * info.height;
  const uint32_t refs = info.refs_x * cf::refs_y_for(info.height);
  // The 64 extra entries are a guard: any that no longer holds the sentinel after the pass reveals
  // a store past the last reference. At 40 x 24 there are 9 * 5 = 45 references, so 109 entries.
  std::vector<float> group_weight(refs + 64, kWeightSentinel);

  auto ring_buf = upload(client, tables.ring), mv_buf = upload(client, tables.mv_field),
       conf_buf = upload(client, tables.confidence),
       slots_buf = upload(client, tables.neighbour_slots), sigma_buf = upload(client, tables.sigma),
       curve_buf = upload(client, tables.noise_curve),
       map_buf = upload(client, tables.strength_map),
       profile_buf = upload(client, tables.dct_profile), kaiser_buf = upload(client, tables.kaiser),
       weight_buf = upload(client, group_weight);
  // The record's layout; a placeholder accum where a pixel has no value.
  const uint32_t values = ck::accum_values(lanes, info.layout);
  // The product is taken in 64 bits, and the minimum of 4 bytes covers a layout that leaves no
  // values per pixel.
  auto accum =
      zeros(client, std::max<uint64_t>(
                        uint64_t{slots} * pixels * values * ck::accum_entry_bytes(info.layout), 4));
  auto wsum = zeros(client, uint64_t{slots} * pixels * ck::wsum_entry_bytes(info.layout));
  auto centre = zeros(client, uint64_t{pixels} * lanes * 4);
  const gpu::GpuBuffer* all[] = {&ring_buf,  &mv_buf,  &conf_buf,    &slots_buf,  &sigma_buf,
                                 &curve_buf, &map_buf, &profile_buf, &kaiser_buf, &weight_buf,
                                 &accum,     &wsum,    &centre};
  // One check covers all thirteen buffers before any of them is bound.
  if (std::any_of(std::begin(all), std::end(all), [](const auto* b) { return !b->valid(); })) {
    ADD_FAILURE() << "allocation failed";
    return std::nullopt;
  }
  // The record describes a single frame, so it is launched once per slot, with the offset counted
  // in pixels: 0, 960, 1920 for three slots of 40 x 24.
  const auto zero = ck::CollabZeroAccumInfo::for_frame(pixels, lanes, info.layout).value();
  for (uint32_t s = 0; s < slots; ++s) {
    auto ok = ck::launch(
        client, zero, {.accum = accum.whole(), .wsum = wsum.whole(), .frame_offset = s * pixels});
    // The streamed message is evaluated only when the expectation fails, so error() is not called
    // on a successful result.
    EXPECT_TRUE(ok.has_value()) << ok.error().chain();
    if (!ok) return std::nullopt;
  }
  const cf::CollabFusedArgs args{.ring = ring_buf.whole(),
                                 .mv_field = mv_buf.whole(),
                                 .confidence = conf_buf.whole(),
                                 .neighbour_slots = slots_buf.whole(),
                                 .sigma = sigma_buf.whole(),
                                 .noise_curve = curve_buf.whole(),
                                 .strength_map = map_buf.whole(),
                                 .dct_profile = profile_buf.whole(),
                                 .kaiser = kaiser_buf.whole(),
                                 .accum = accum.whole(),
                                 .wsum = wsum.whole(),
                                 .group_weight = weight_buf.whole(),
                                 .centre_slot = tables.centre_slot,
                                 .c_min = tables.c_min,
                                 .lambda_ht = tables.lambda_ht,
                                 .curve_valid = tables.curve_valid,
                                 .map_mode = tables.map_mode,
                                 .weight_scale = tables.weight_scale,
                                 .accum_scale = tables.accum_scale,
                                 .pool_ratio = tables.pool_ratio};
  // The normal route takes the record's own grid; only extra rows need the grid to be built by
  // hand.
  if (extra_rows == 0) {
    auto ok = cf::launch(client, info, args, form);
    EXPECT_TRUE(ok.has_value()) << ok.error().chain();
    if (!ok) return std::nullopt;
  } else {
    // Straight to the runtime with a taller grid than the record's.
    auto spec = cf::kernel_spec(info, form);
    EXPECT_TRUE(spec.has_value()) << spec.error().chain();
    if (!spec) return std::nullopt;
    gpu::LaunchGrid grid = cf::launch_grid(info);
    // At 40 x 24 the record's grid is 2 x 5 x 1, so two extra rows launch 2 x 7 x 1 with unchanged
    // bindings and scalars.
    grid.y += extra_rows;
    // The record's own bindings, through its table.
    const auto bound = cf::bind(info, args);
    auto ok = client.launch(*spec, grid, bound.bindings(), bound.scalars());
    EXPECT_TRUE(ok.has_value()) << ok.error().chain();
    if (!ok) return std::nullopt;
  }
  const ck::CollabNormaliseInfo normalise{.n = lanes,
                                          .width = info.width,
                                          .height = info.height,
                                          .channels = info.channels,
                                          .stored_ch = lanes,
                                          .layout = info.layout};
  // Only the centre slot is normalised. With radius 1 it is slot 2, so the offset at 40 x 24 is 2
  // * 960 = 1920 pixels.
  auto ok = ck::launch(client, normalise,
                       {.accum = accum.whole(),
                        .wsum = wsum.whole(),
                        .output = centre.whole(),
                        .ring = ring_buf.whole(),
                        .frame_offset = args.centre_slot * pixels});
  EXPECT_TRUE(ok.has_value()) << ok.error().chain();
  if (!ok) return std::nullopt;
  PassOutput out{.accum = {},
                 .wsum = {},
                 .group_weight = read_back<float>(client, weight_buf),
                 .centre = read_back<float>(client, centre)};
  // Widening to 64 bits gives every layout the same element type, so tests can compare the sums
  // directly.
  const auto widen = [](const std::vector<int32_t>& v) {
    return std::vector<int64_t>(v.begin(), v.end());
  };
  // The layout decides the element type of the read: 64-bit sums for Wide, 64-bit words beside
  // 32-bit values for Packed, and 32-bit sums otherwise.
  if (info.layout == ck::AccumLayout::Wide) {
    out.accum = read_back<int64_t>(client, accum);
    out.wsum = read_back<int64_t>(client, wsum);
  } else if (info.layout == ck::AccumLayout::Packed) {
    std::vector<int32_t> rest = read_back<int32_t>(client, accum);
    // Drops the placeholder entry when a pixel has no separate value: the 4-byte buffer reads back
    // as one integer, and the size becomes 0 before unpacking.
    rest.resize(size_t{slots} * pixels * values);
    const PairSums sums = unpack_sums({read_back<uint64_t>(client, wsum), std::move(rest)}, lanes);
    out.accum = widen(sums.accum);
    out.wsum = widen(sums.wsum);
  } else {
    out.accum = widen(read_back<int32_t>(client, accum));
    out.wsum = widen(read_back<int32_t>(client, wsum));
  }
  return out;
}

}  // namespace lumivex::test::kernels::collab::fused
