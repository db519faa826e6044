/*
 * Runs the main pass for large patches as chains of small kernels, one chain per search offset,
 * instead of one fused kernel. Each chain computes a distance plane, sums it horizontally, then
 * turns it into weights that are added to the accumulators. Neighbour frames are handled in pairs
 * around the centre frame, and the centre frame itself through half of its offsets. All chains
 * reuse the same scratch planes, so their launches must stay in order. The kernels are prepared
 * beforehand in a fixed order, from the same records that the launches use.
 */
#include "streams/nlmeans/main_pass_separable.hpp"

#include <fmt/format.h>

#include <array>
#include <string_view>

#include "kernels/nlmeans/nlm_accumulate.hpp"
#include "kernels/nlmeans/nlm_distance.hpp"
#include "kernels/nlmeans/nlm_distance_pair.hpp"
#include "kernels/nlmeans/nlm_horizontal_sum.hpp"
#include "kernels/nlmeans/nlm_horizontal_sum_pair.hpp"
#include "kernels/nlmeans/nlm_vertical_weight.hpp"
#include "kernels/nlmeans/nlm_vweight_pair_accumulate.hpp"

namespace lumivex::core::streams::nlmeans {
namespace {

// Workgroup block of the three kernels that sum over the patch. The distance and accumulate
// records take no block size.
constexpr uint32_t kBlockX = 32;
constexpr uint32_t kBlockY = 8;

// One record per kernel of the pass. Specifications, preparation and launches all take them from
// infos_of, which keeps the compiled kernels and their launch arguments in step.
struct Infos {
  kernels::nlmeans::NlmDistanceInfo distance;
  kernels::nlmeans::NlmHorizontalSumInfo horizontal_sum;
  kernels::nlmeans::NlmVerticalWeightInfo vertical_weight;
  kernels::nlmeans::NlmAccumulateInfo accumulate;
  kernels::nlmeans::NlmDistancePairInfo distance_pair;
  kernels::nlmeans::NlmHorizontalSumPairInfo horizontal_sum_pair;
  kernels::nlmeans::NlmVweightPairAccumulateInfo vweight_pair;
};

// Fills the pair records even for a stream without neighbour frames; specs_of and the main pass
// decide which ones are used. Of the seven, only vweight_pair depends on the confidence, so
// changing `c` leaves the other six the same.
Infos infos_of(const model::FrameShape& s, uint32_t patch_radius, bool with_reference,
               const analysis::motion::PairConfidence& c) {
  return {
      .distance = {.n = s.lanes,
                   .width = s.width,
                   .height = s.height,
                   .channels = s.channels,
                   .use_reference = with_reference},
      .horizontal_sum = {.width = s.width,
                         .height = s.height,
                         .patch_radius = patch_radius,
                         .block_x = kBlockX,
                         .block_y = kBlockY},
      .vertical_weight = {.width = s.width,
                          .height = s.height,
                          .patch_radius = patch_radius,
                          .block_x = kBlockX,
                          .block_y = kBlockY},
      .accumulate = {.n = s.lanes, .width = s.width, .height = s.height},
      .distance_pair = {.n = s.lanes,
                        .width = s.width,
                        .height = s.height,
                        .channels = s.channels,
                        .use_reference = with_reference},
      .horizontal_sum_pair = {.width = s.width,
                              .height = s.height,
                              .patch_radius = patch_radius,
                              .block_x = kBlockX,
                              .block_y = kBlockY},
      // Without confidence, a 1 x 1 block grid of step 1.
      .vweight_pair = {.n = s.lanes,
                       .use_confidence = c.use_confidence,
                       .width = s.width,
                       .height = s.height,
                       .patch_radius = patch_radius,
                       .block_x = kBlockX,
                       .block_y = kBlockY,
                       .step = c.step,
                       .blocks_x = c.blocks_x,
                       .blocks_y = c.blocks_y,
                       .inner_x = c.inner_x,
                       .inner_y = c.inner_y},
  };
}

// Unwraps the nested GPU error into the library's error and attaches the alias mask. The default
// of 0 declares that no two bindings share a buffer; a kernel that binds one buffer twice has to
// pass its own mask.
Result<SeparableSpec> spec_of(gpu::GpuResult<gpu::KernelSpec> spec, uint32_t alias_mask = 0) {
  if (!spec) return std::unexpected(spec.error().error());
  return SeparableSpec{.spec = std::move(*spec), .alias_mask = alias_mask};
}

// The descriptions in SeparableKernels order; the pair kernels only for r > 0.
Result<std::vector<SeparableSpec>> specs_of(const model::FrameShape& shape,
                                            uint32_t temporal_radius, uint32_t patch_radius,
                                            bool with_reference,
                                            const analysis::motion::PairConfidence& confidence) {
  const Infos i = infos_of(shape, patch_radius, with_reference, confidence);
  // Position in this list is meaningful: SeparableKernels::prepare assigns kernels to fields by
  // index. The pair kernels come last so that leaving them out doesn't shift the first four.
  std::vector<Result<SeparableSpec>> all;
  all.push_back(spec_of(kernel_spec(i.distance)));
  all.push_back(spec_of(kernel_spec(i.horizontal_sum)));
  all.push_back(spec_of(kernel_spec(i.vertical_weight)));
  // The single road binds its one weight plane as both weight bindings.
  all.push_back(spec_of(kernel_spec(i.accumulate), alias_mask(i.accumulate)));
  if (temporal_radius > 0) {
    all.push_back(spec_of(kernel_spec(i.distance_pair)));
    all.push_back(spec_of(kernel_spec(i.horizontal_sum_pair)));
    // Without confidence one placeholder is bound as both fields.
    all.push_back(spec_of(kernel_spec(i.vweight_pair),
                          confidence.use_confidence ? 0 : alias_mask(i.vweight_pair)));
  }
  std::vector<SeparableSpec> out;
  // Errors are looked at only here, in list order, so the first kernel that could not be described
  // is the one reported.
  for (auto& s : all) {
    if (!s) return std::unexpected(s.error());
    out.push_back(std::move(*s));
  }
  return out;
}

}  // namespace

// Gives access to the list without preparing anything, which lets the device check read shared
// memory sizes before a client compiles a kernel.
Result<std::vector<SeparableSpec>> separable_kernel_specs(
    const model::FrameShape& shape, uint32_t temporal_radius, uint32_t patch_radius,
    bool with_reference, const analysis::motion::PairConfidence& confidence) {
  return specs_of(shape, temporal_radius, patch_radius, with_reference, confidence);
}

// Prepares the kernels in list order and stops at the first failure, adding the kernel's name to
// the error. `confidence` should have the same layout as the one the main pass will launch with,
// because it is part of the pair accumulation record.
Result<SeparableKernels> SeparableKernels::prepare(
    gpu::GpuClient& client, const model::FrameShape& shape, uint32_t temporal_radius,
    uint32_t patch_radius, bool with_reference,
    const analysis::motion::PairConfidence& confidence) {
  auto specs = specs_of(shape, temporal_radius, patch_radius, with_reference, confidence);
  if (!specs) return std::unexpected(specs.error());
  // With temporal_radius 0 only the first four entries are filled and the last three stay
  // default-constructed. That is enough, since the pair loop of the main pass doesn't run at
  // radius 0.
  std::array<gpu::PreparedKernel, 7> prepared;
  for (size_t k = 0; k < specs->size(); ++k) {
    const SeparableSpec& s = (*specs)[k];
    auto kernel = client.prepare(s.spec, s.alias_mask);
    if (!kernel) {
      return std::unexpected(
          kernel.error().error().context(fmt::format("could not prepare kernel {}", s.spec.name)));
    }
    prepared[k] = *kernel;
  }
  return SeparableKernels{.distance = prepared[0],
                          .horizontal_sum = prepared[1],
                          .vertical_weight = prepared[2],
                          .accumulate = prepared[3],
                          .distance_pair = prepared[4],
                          .horizontal_sum_pair = prepared[5],
                          .vweight_pair = prepared[6]};
}

// Counts three launches per offset for each frame pair over the full window, plus four for each
// offset in half of the centre window. For temporal radius 1 and search radius 2, w is 5, so 3 *
// 25 + 4 * 12 = 123. Pairs that keep_of rules out launch nothing, so a run can stay below this
// number. It must follow any change to the chains in run_separable_main_pass.
uint64_t separable_launch_count(uint32_t temporal_radius, uint32_t search_radius) {
  const uint64_t w = 2 * uint64_t{search_radius} + 1;
  return 3 * temporal_radius * w * w + 4 * ((w * w - 1) / 2);
}

// Adds to the accumulators without clearing them, so they must have been zeroed for this output
// frame. On a failed launch it returns at once and leaves them partly filled. The zero offset of
// the centre frame is not handled here; queue_finish gives the centre its weight.
Result<void> run_separable_main_pass(gpu::GpuClient& client, const model::FrameShape& shape,
                                     const LaunchCtx& ctx, const model::RingWindow& window,
                                     const SeparableKernels& kernels, const SeparablePass& pass,
                                     model::LaunchTrace* trace) {
  // Stands in when no confidence_of is given, and fills the unused pair record on the
  // single-offset road.
  const analysis::motion::PairConfidence no_confidence =
      analysis::motion::pair_confidence_placeholder(pass.confidence_placeholder);
  const int32_t s = static_cast<int32_t>(pass.search_radius);
  const int32_t r = static_cast<int32_t>(pass.temporal_radius);
  const int32_t w = 2 * s + 1;
  // Checked before anything is launched, because the lookup further down indexes the table without
  // a bounds check. A search radius of 2 needs 5 * 5 = 25 entries.
  if (pass.spatial_offsets.size() != static_cast<size_t>(w) * w) {
    return fail(
        fmt::format("the spatial offset table holds {} entries, a search radius of {} needs {}",
                    pass.spatial_offsets.size(), s, w * w));
  }

  // Every view is built once: a launch copies them into its bindings.
  const gpu::BufferView ring = model::float_view(*pass.input, ctx.ring_length);
  // With a guide, distances are measured on the guide while the accumulated pixels still come from
  // the input ring.
  const gpu::BufferView distance_ring =
      pass.reference != nullptr ? model::float_view(*pass.reference, ctx.ring_length) : ring;
  const gpu::BufferView accum = model::float_view(pass.acc.accum, ctx.frame_length);
  const gpu::BufferView weight_sum = model::float_view(pass.acc.weight_sum, ctx.pixels);
  const gpu::BufferView max_weight = model::float_view(pass.acc.max_weight, ctx.pixels);
  const gpu::BufferView dist_fwd = model::float_view(pass.planes.dist_fwd, ctx.pixels);
  const gpu::BufferView dist_bwd = model::float_view(pass.planes.dist_bwd, ctx.pixels);
  const gpu::BufferView hsum_fwd = model::float_view(pass.planes.hsum_fwd, ctx.pixels);
  const gpu::BufferView hsum_bwd = model::float_view(pass.planes.hsum_bwd, ctx.pixels);
  const gpu::BufferView weights = model::float_view(pass.planes.weights, ctx.pixels);
  const bool guide = pass.reference != nullptr;
  // Position r is the middle of the window, with the earlier frames below it and the later ones
  // above.
  const uint32_t centre = window.position_slot(r);

  // Pair road: the farthest pair first; frame_fwd is the earlier frame.
  const gpu::BufferView pair_ring =
      pass.pair_input != nullptr ? model::float_view(*pass.pair_input, ctx.ring_length) : ring;
  gpu::BufferView pair_distance_ring = pair_ring;
  // The pair road can read its own rings in place of the shared ones. Without a guide, distances
  // use the same ring as the pixels. With a guide but no pair_reference they fall back to the
  // ordinary guide, even if pair_input is set.
  if (guide) {
    pair_distance_ring = pass.pair_reference != nullptr
                             ? model::float_view(*pass.pair_reference, ctx.ring_length)
                             : distance_ring;
  }
  // For r = 2, dt = -2 pairs window positions 0 and 4, and dt = -1 pairs 1 and 3. At r = 0 the
  // loop doesn't run.
  for (int32_t dt = -r; dt < 0; ++dt) {
    const PairKeep keep = pass.keep_of ? pass.keep_of(dt) : PairKeep{};
    // Skips all launches of a pair in which neither frame counts. If just one counts, the pair
    // still runs and the other side is cancelled by its factor of 0.
    if (!keep.any()) continue;
    const analysis::motion::PairConfidence conf =
        pass.confidence_of ? pass.confidence_of(dt) : no_confidence;
    // Rebuilt for each pair because the confidence may differ from one dt to the next.
    const Infos info = infos_of(shape, pass.patch_radius, guide, conf);
    const uint32_t frame_fwd = window.position_slot(r + dt);
    const uint32_t frame_bwd = window.position_slot(r - dt);
    // Covers the whole window, including (0, 0): in a neighbour frame the same position is a
    // candidate like the others, and no offset can be derived from its mirror.
    for (int32_t dy = -s; dy <= s; ++dy) {
      for (int32_t dx = -s; dx <= s; ++dx) {
        // First of three chained launches. The planes it writes are the input of the next one and
        // are overwritten at the following offset, so the chains can't be interleaved.
        auto ok = model::launched(launch(client, kernels.distance_pair, info.distance_pair,
                                         {.ring = pair_distance_ring,
                                          .dist_fwd = dist_fwd,
                                          .dist_bwd = dist_bwd,
                                          .frame_t = centre,
                                          .frame_fwd = frame_fwd,
                                          .frame_bwd = frame_bwd,
                                          .q_x = dx,
                                          .q_y = dy}),
                                  kernel_name(info.distance_pair), trace);
        if (ok) {
          ok = model::launched(launch(client, kernels.horizontal_sum_pair, info.horizontal_sum_pair,
                                      {.input_fwd = dist_fwd,
                                       .input_bwd = dist_bwd,
                                       .output_fwd = hsum_fwd,
                                       .output_bwd = hsum_bwd}),
                               kernel_name(info.horizontal_sum_pair), trace);
        }
        if (ok) {
          // Takes the summed distances straight into the accumulators, so the pair road leaves the
          // separate weight plane alone. The keep factors are passed here, at the point where the
          // weights are applied.
          ok = model::launched(launch(client, kernels.vweight_pair, info.vweight_pair,
                                      {.hsum_fwd = hsum_fwd,
                                       .hsum_bwd = hsum_bwd,
                                       .input = pair_ring,
                                       .accum = accum,
                                       .weight_sum = weight_sum,
                                       .max_weight = max_weight,
                                       .conf_fwd = conf.conf_fwd,
                                       .conf_bwd = conf.conf_bwd,
                                       .frame_fwd = frame_fwd,
                                       .frame_bwd = frame_bwd,
                                       .q_x = dx,
                                       .q_y = dy,
                                       .h2_inv_norm = pass.h2_inv_norm,
                                       .noise_offset = pass.noise_offset,
                                       .keep_fwd = keep.fwd,
                                       .keep_bwd = keep.bwd}),
                               kernel_name(info.vweight_pair), trace);
        }
        if (!ok) return ok;
      }
    }
  }

  // Single-offset road: the offsets before (0, 0) in row order; each weight
  // plane serves q and -q.
  const Infos info = infos_of(shape, pass.patch_radius, guide, no_confidence);
  // For s = 2 the rows dy = -2 and -1 give ten offsets and row 0 gives dx = -2 and -1, twelve in
  // all, which is (25 - 1) / 2. The break at (0, 0) ends the last row.
  for (int32_t dy = -s; dy <= 0; ++dy) {
    for (int32_t dx = -s; dx <= s; ++dx) {
      if (dy * w + dx >= 0) break;
      // The table is in row order: with s = 2, offset (-1, -2) reads entry 1 and (-1, 0) reads
      // entry 11. Entries from the centre, 12, onwards are never read here, so the value stored
      // for q also applies to -q.
      const float offset = pass.spatial_offsets[static_cast<size_t>(w * (s + dy) + (s + dx))];
      // Both frame arguments are the centre slot, as this road compares the frame with itself. It
      // reuses the forward scratch planes, whose pair contents are no longer needed.
      auto ok = model::launched(launch(client, kernels.distance, info.distance,
                                       {.ring = distance_ring,
                                        .dist = dist_fwd,
                                        .frame_t = centre,
                                        .frame_q = centre,
                                        .q_x = dx,
                                        .q_y = dy}),
                                kernel_name(info.distance), trace);
      if (ok) {
        ok = model::launched(launch(client, kernels.horizontal_sum, info.horizontal_sum,
                                    {.input = dist_fwd, .output = hsum_fwd}),
                             kernel_name(info.horizontal_sum), trace);
      }
      if (ok) {
        ok = model::launched(launch(client, kernels.vertical_weight, info.vertical_weight,
                                    {.input = hsum_fwd,
                                     .output = weights,
                                     .h2_inv_norm = pass.h2_inv_norm,
                                     .noise_offset = offset}),
                             kernel_name(info.vertical_weight), trace);
      }
      if (ok) {
        // The one weight plane serves as both weights_fwd and weights_bwd.
        ok = model::launched(launch(client, kernels.accumulate, info.accumulate,
                                    {.input = ring,
                                     .accum = accum,
                                     .weight_sum = weight_sum,
                                     .weights_fwd = weights,
                                     .weights_bwd = weights,
                                     .max_weight = max_weight,
                                     .frame_fwd = centre,
                                     .frame_bwd = centre,
                                     .q_x = dx,
                                     .q_y = dy}),
                             kernel_name(info.accumulate), trace);
      }
      if (!ok) return ok;
    }
  }
  return {};
}

}  // namespace lumivex::core::streams::nlmeans
