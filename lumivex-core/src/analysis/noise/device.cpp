/*
 * Queues the noise kernels for single ring slots and reads their records back as floats. For the
 * spatial level, run_noise_estimate launches block sums and then their reduction. For the temporal
 * level, run_matched_noise_stats must have filled a slot's matched records before
 * run_temporal_noise_stats reads them. Launches, clears and read-backs of temporal records all
 * find a slot through temporal_region, so they agree on its offset and length. stage_kernel_specs
 * describes the same kernels ahead of time, and its parameters have to stay equal to those of the
 * launches.
 */
#include "analysis/noise/device.hpp"

#include <cstring>

#include "analysis/noise/layout.hpp"
#include "kernels/noise/nlm_noise_partial.hpp"
#include "kernels/noise/nlm_noise_reduce.hpp"
#include "kernels/noise/nlm_temporal_noise_matched.hpp"
#include "kernels/noise/nlm_temporal_noise_stats.hpp"
#include "kernels/noise/nlm_temporal_stats_zero.hpp"

namespace lumivex::core::analysis::noise {
namespace {

// The caller must have checked that bytes holds at least count floats, as floats_of does; the copy
// itself tests nothing. Copying with memcpy avoids reading float objects through a byte buffer's
// pointer.
std::vector<float> as_floats(const std::vector<std::byte>& bytes, uint64_t count) {
  std::vector<float> out(count);
  std::memcpy(out.data(), bytes.data(), count * sizeof(float));
  return out;
}

// Shared end of the blocking and the queued reads: passes a device fault on, then turns a short
// read into an error. A size that is no multiple of four is rounded down to whole floats, and
// bytes beyond the requested size are ignored.
Result<std::vector<float>> floats_of(gpu::GpuResult<std::vector<std::byte>> bytes, uint64_t size) {
  if (!bytes) return std::unexpected(bytes.error().error());
  const uint64_t count = size / sizeof(float);
  if (bytes->size() < count * sizeof(float)) {
    return fail("the read returned " + std::to_string(bytes->size()) + " bytes of " +
                std::to_string(size));
  }
  return as_floats(*bytes, count);
}

Result<std::vector<float>> read_floats(gpu::GpuClient& client, const gpu::BufferView& view) {
  return floats_of(client.read_blocking(view), view.size);
}

// The matched flag selects the record layout and with it both stride and length, so a target with
// the wrong flag would address another part of its buffer. The offset steps by the aligned stride
// while the view covers only region_bytes, which keeps any padding between slots out of launches
// and reads.
gpu::BufferView temporal_region(const TemporalStatsTarget& t, uint32_t slot) {
  const TemporalGrid grid{.width = t.width, .height = t.height, .stored_ch = t.stored_ch};
  if (t.matched) {
    const MatchedGrid records{.blocks = grid};
    return t.stats.view(slot * records.region_stride(t.alignment), records.region_bytes());
  }
  return t.stats.view(slot * grid.region_stride(t.alignment), grid.region_bytes());
}

// Length of the whole ring in floats, not bytes. The first factor is widened so that the product
// is computed in 64 bits: 7680 x 4320 with 4 lanes and 40 slots is 5308416000, more than 32 bits
// hold.
uint64_t ring_floats(const TemporalStatsTarget& t) {
  return uint64_t{t.width} * t.height * t.stored_ch * t.ring_len;
}

}  // namespace

// Yields two descriptions without temporal, four with it, and six when luma_fields is set too;
// luma_fields without temporal adds nothing. The lane count n also serves as stored_ch. For a
// launch to find its kernel among these, form, row_step and the geometry must be the ones later
// given to the run functions.
Result<std::vector<gpu::KernelSpec>> stage_kernel_specs(uint32_t width, uint32_t height,
                                                        uint32_t channels, uint32_t n,
                                                        bool temporal, bool luma_fields,
                                                        kernels::DeviceForm form,
                                                        uint32_t row_step) {
  std::vector<gpu::GpuResult<gpu::KernelSpec>> specs;
  specs.push_back(kernel_spec(kernels::noise::NlmNoisePartialInfo{.n = n,
                                                                  .width = width,
                                                                  .height = height,
                                                                  .channels = channels,
                                                                  .block_x = SpatialGrid::kBlockX,
                                                                  .block_y = SpatialGrid::kBlockY},
                              form));
  specs.push_back(kernel_spec(kernels::noise::NlmNoiseReduceInfo{.block = 256}));
  const TemporalGrid grid{.width = width, .height = height, .stored_ch = n};
  if (temporal) {
    const MatchedGrid records{.blocks = grid};
    specs.push_back(kernel_spec(kernels::noise::NlmTemporalNoiseMatchedInfo{.n = n,
                                                                            .width = width,
                                                                            .height = height,
                                                                            .stored_ch = n,
                                                                            .radius = kMatchRadius,
                                                                            .row_step = row_step},
                                form));
    // The clearing kernel is described for a word count, so the count has to come from the same
    // layout that temporal_region uses for the slot. Matched and in-place records differ in
    // layout, which is why a second clearing kernel is added below.
    const auto words = model::index32(records.region_words(), "a slot's matched statistics");
    if (!words) return std::unexpected(words.error());
    specs.push_back(kernel_spec(kernels::noise::NlmTemporalStatsZeroInfo::for_length(*words)));
  }
  if (temporal && luma_fields) {
    specs.push_back(
        kernel_spec(kernels::noise::NlmTemporalNoiseStatsInfo{.n = n,
                                                              .width = width,
                                                              .height = height,
                                                              .stored_ch = n,
                                                              .block = TemporalGrid::kBlock,
                                                              .luma_fields = luma_fields},
                    form));
    const auto words = model::index32(grid.region_words(), "a slot's temporal statistics");
    if (!words) return std::unexpected(words.error());
    specs.push_back(kernel_spec(kernels::noise::NlmTemporalStatsZeroInfo::for_length(*words)));
  }
  std::vector<gpu::KernelSpec> out;
  // Failed descriptions are collected along with the good ones and looked at only here; the first
  // failure in launch order is returned and the rest are dropped.
  for (auto& spec : specs) {
    if (!spec) return std::unexpected(spec.error().error());
    out.push_back(std::move(*spec));
  }
  return out;
}

// The two launches depend on their order: the reduction reads the partials that the block sums
// write. If the first launch fails, the reduction is not queued, so it cannot run on sums left
// from an earlier frame.
Result<void> run_noise_estimate(gpu::GpuClient& client, const NoiseEstimateArgs& args,
                                model::LaunchTrace* trace) {
  const kernels::noise::NlmNoisePartialInfo partial{.n = args.n,
                                                    .width = args.width,
                                                    .height = args.height,
                                                    .channels = args.channels,
                                                    .block_x = SpatialGrid::kBlockX,
                                                    .block_y = SpatialGrid::kBlockY};
  // The input is bound as the whole ring and the frame index picks the slot inside it. The
  // partials, by contrast, arrive as a view of one slot's region and need no index.
  const uint64_t ring = uint64_t{args.width} * args.height * args.n * args.ring_len;
  if (auto ok = model::launched(launch(client, partial,
                                       {.input = model::float_view(args.input, ring),
                                        .partials = args.partials,
                                        .frame = args.frame},
                                       args.form),
                                kernel_name(partial), trace);
      !ok) {
    return ok;
  }
  const SpatialGrid grid{.width = args.width, .height = args.height};
  // The kernel takes its block count as 32 bits, so a larger count is an error here instead of
  // being cut short. By this point the block sums are already queued.
  const auto blocks = model::index32(grid.blocks(), "the noise blocks of a frame");
  if (!blocks) return std::unexpected(blocks.error());
  const kernels::noise::NlmNoiseReduceInfo reduce{.block = 256};
  return model::launched(
      launch(client, reduce,
             {.partials = args.partials,
              .results = model::float_view(args.results, uint64_t{4} * args.ring_len),
              .slot = args.slot,
              .num_partials = *blocks}),
      kernel_name(reduce), trace);
}

// The slot's byte offset is a multiple of the aligned stride, but the length is that of the
// records alone. The alignment must be the one the buffer was laid out with, or later slots are
// read from the wrong place.
gpu::BufferView noise_partials_view(const gpu::GpuBuffer& partials, uint32_t width, uint32_t height,
                                    uint32_t slot, uint64_t alignment) {
  const SpatialGrid grid{.width = width, .height = height};
  return partials.view(slot * grid.region_stride(alignment), grid.region_bytes());
}

Result<std::vector<float>> read_noise_partials(gpu::GpuClient& client,
                                               const gpu::GpuBuffer& partials, uint32_t width,
                                               uint32_t height, uint32_t slot, uint64_t alignment) {
  return read_floats(client, noise_partials_view(partials, width, height, slot, alignment));
}

Result<std::vector<float>> read_noise_results(gpu::GpuClient& client,
                                              const gpu::GpuBuffer& results) {
  return read_floats(client, results.whole());
}

// Both regions are those of slot_new, each found through its own target: matches needs its matched
// flag set, target needs it clear. The matched records must be queued first, because this kernel
// takes the position of each block's match from them.
Result<void> run_temporal_noise_stats(gpu::GpuClient& client, const TemporalStatsTarget& target,
                                      const TemporalStatsTarget& matches,
                                      const gpu::GpuBuffer& input, uint32_t slot_new,
                                      uint32_t slot_prev, bool luma_fields,
                                      kernels::DeviceForm form, model::LaunchTrace* trace) {
  const kernels::noise::NlmTemporalNoiseStatsInfo info{.n = target.stored_ch,
                                                       .width = target.width,
                                                       .height = target.height,
                                                       .stored_ch = target.stored_ch,
                                                       .block = TemporalGrid::kBlock,
                                                       .luma_fields = luma_fields};
  return model::launched(launch(client, info,
                                {.input = model::float_view(input, ring_floats(target)),
                                 .matches = temporal_region(matches, slot_new),
                                 .stats = temporal_region(target, slot_new),
                                 .slot_new = slot_new,
                                 .slot_prev = slot_prev},
                                form),
                         kernel_name(info), trace);
}

// The target must have its matched flag set, since temporal_region sizes the output from it. The
// radius is the constant that stage_kernel_specs uses as well, and row_step comes from the target,
// so it has to equal the value given there.
Result<void> run_matched_noise_stats(gpu::GpuClient& client, const TemporalStatsTarget& target,
                                     const gpu::GpuBuffer& input, uint32_t slot_new,
                                     uint32_t slot_prev, kernels::DeviceForm form,
                                     model::LaunchTrace* trace) {
  const kernels::noise::NlmTemporalNoiseMatchedInfo info{.n = target.stored_ch,
                                                         .width = target.width,
                                                         .height = target.height,
                                                         .stored_ch = target.stored_ch,
                                                         .radius = kMatchRadius,
                                                         .row_step = target.row_step};
  return model::launched(launch(client, info,
                                {.input = model::float_view(input, ring_floats(target)),
                                 .stats = temporal_region(target, slot_new),
                                 .slot_new = slot_new,
                                 .slot_prev = slot_prev},
                                form),
                         kernel_name(info), trace);
}

// Works for both kinds of record, because the word count is taken from the region that the
// target's flag selects. Only this slot's records are cleared; the other slots of the ring keep
// theirs.
Result<void> zero_temporal_stats_slot(gpu::GpuClient& client, const TemporalStatsTarget& target,
                                      uint32_t slot, model::LaunchTrace* trace) {
  const gpu::BufferView region = temporal_region(target, slot);
  const auto words = model::index32(region.size / 4, "a slot's temporal statistics");
  if (!words) return std::unexpected(words.error());
  const auto info = kernels::noise::NlmTemporalStatsZeroInfo::for_length(*words);
  return model::launched(launch(client, info, {.dst = region}), kernel_name(info), trace);
}

// The requested size is kept beside the future so that wait_floats can still detect a short read
// once the view is gone.
QueuedRead read_floats_later(gpu::GpuClient& client, const gpu::BufferView& view) {
  return QueuedRead{.future = client.read_later(view), .bytes = view.size};
}

// The validity test comes first, so that a future holding no read gives an error instead of being
// waited on.
Result<std::vector<float>> wait_floats(QueuedRead& read) {
  if (!read.future.valid()) return fail("a queued read-back is waited for once");
  return floats_of(read.future.wait(), read.bytes);
}

gpu::BufferView temporal_stats_view(const TemporalStatsTarget& target, uint32_t slot) {
  return temporal_region(target, slot);
}

// Blocks until the slot's records arrive. The added context covers a short read as well as a
// device fault, since read_floats reports both as errors.
Result<std::vector<float>> read_temporal_stats_slot(gpu::GpuClient& client,
                                                    const TemporalStatsTarget& target,
                                                    uint32_t slot) {
  auto floats = read_floats(client, temporal_region(target, slot));
  if (!floats)
    return std::unexpected(floats.error().context("temporal noise stats readback failed"));
  return floats;
}

}  // namespace lumivex::core::analysis::noise
