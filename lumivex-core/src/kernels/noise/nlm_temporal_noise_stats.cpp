#include "kernels/noise/nlm_temporal_noise_stats.hpp"

#include <array>
#include <string_view>

#include "kernels/common/helpers.hpp"
#include "kernels/common/launch_shape.hpp"
#include "kernels/common/record_checks.hpp"
#include "kernels/noise/lanes.hpp"
#include "kernels/noise/nlm_temporal_noise_matched.hpp"
#include "kernels/noise/stats_fewer_reads.hpp"
#include "kernels/noise/stats_rules.hpp"

namespace lumivex::core::kernels::noise {

namespace {

// The quadrant section is laid out for 16 x 16 blocks: 8 x 8 quadrants, an
// 8 x 8 grid of 2 x 2 cells handled by threads 0 .. 63.
constexpr uint32_t kQuadrantBlock = 16;

// Two bodies, one a form (the fewer-reads one in stats_fewer_reads.hpp): the
// direct form gives each invocation one pixel and makes the base sums and the
// quadrant trees in shared memory, behind up to sixteen barriers; the fewer-reads
// form gives a group of eight lanes the whole block, two columns a lane, and
// makes the same trees in the same order inside the lanes and by exchanges
// between them. They differ in which invocation holds which pixel and where
// every sum is made, not only in how pixels reach the lanes; what both keep
// (the match a record names, a pixel against its partner, the gradients, the
// texture word) is one include both take (kStatsRulesSource).
//
// One invocation per pixel (x, y) = (group x BLOCK + tx, group y BLOCK + ty)
// of the block; t = ty x BLOCK + tx. No thread returns early: threads past the
// frame pass every barrier with neutral values (0.0 in sums, 1e30 in minima,
// -1e30 in maxima). The block's partner pixels are those its matched record
// names: (x + sx, y + sy) of the older frame, or of the newest for a block
// matched in its own frame, read with clamped coordinates; a record of zeros
// (a cleared region) names the same place in the older frame.
//
// Base section. Shared memory: pixel_terms holds TERMS = 2 STORED_CH + 1
// floats per thread (its lanes of d, their squares, its lag product);
// row_values[t] lane 0 of d. After the second barrier thread 0 adds each of
// the TERMS words over the threads in increasing order from 0.0 and writes
// them; without LUMA_FIELDS it also writes 0.0 into the 36 quadrant words.
//
// Quadrant section (LUMA_FIELDS): q = 2 (ty / 8) + tx / 8, p = 8 (ty mod 8) +
// tx mod 8, qi = 64 q + p. Each thread files its lane-0 level, extremes and
// difference at qi of the quad_* arrays and its mean level m = 0.5 (new0 +
// prev0) at row_values[t]; then, inside its quadrant and the frame, the
// gradients gx, gy of m over its 2 x 2 square, their products going to
// pixel_terms at qi, 256 + qi and 512 + qi (pixel_terms is free once thread 0
// has passed the deposit barrier); six halving steps (strides 32 .. 1) leave
// each quadrant's sums at 64 q. Threads 0 .. 63 then form the 2 x 2 cell
// means, each cell's squared steps to its right and lower neighbours inside
// the quadrant, and four halving steps (strides 8 .. 1) leave quadrant q's
// step sum at step_sums[16 q]. Finally the thread with p = 0 writes the
// quadrant's nine words; the texture word is that sum / 24 for a quadrant
// wholly inside the frame whose partners lie inside it too, else 3.0e38.
//
// Before it runs: the workgroup is (BLOCK, BLOCK, 1), the grid covers the
// frame with such blocks, both slots hold frames, and the view is the region.
constexpr std::string_view kBody = R"(
#define BLOCK_THREADS (BLOCK * BLOCK)

float term_sum(uint k) {
  PRECISE float s = 0.0f;
  for (uint i = 0u; i < BLOCK_THREADS; ++i) {
    s = s + pixel_terms[i * TERMS + k];
  }
  return s;
}

#if LUMA_FIELDS
// One halving step of the quadrant reduction: element qi takes in qi + stride.
void quadrant_step(uint qi, uint p, uint stride) {
  if (p < stride) {
    uint j = qi + stride;
    quad_level[qi] = quad_level[qi] + quad_level[j];
    quad_diff[qi] = quad_diff[qi] + quad_diff[j];
    quad_diff_sq[qi] = quad_diff_sq[qi] + quad_diff_sq[j];
    quad_min[qi] = min(quad_min[qi], quad_min[j]);
    quad_max[qi] = max(quad_max[qi], quad_max[j]);
    pixel_terms[qi] = pixel_terms[qi] + pixel_terms[j];
    pixel_terms[BLOCK_THREADS + qi] = pixel_terms[BLOCK_THREADS + qi] + pixel_terms[BLOCK_THREADS + j];
    pixel_terms[2u * BLOCK_THREADS + qi] =
        pixel_terms[2u * BLOCK_THREADS + qi] + pixel_terms[2u * BLOCK_THREADS + j];
  }
}

// Mean of the 2 x 2 cell (cx, cy) of row_values, added in row order.
float cell_mean(uint cx, uint cy) {
  PRECISE float s = 0.0f;
  s = s + row_values[(2u * cy) * BLOCK + 2u * cx];
  s = s + row_values[(2u * cy) * BLOCK + 2u * cx + 1u];
  s = s + row_values[(2u * cy + 1u) * BLOCK + 2u * cx];
  s = s + row_values[(2u * cy + 1u) * BLOCK + 2u * cx + 1u];
  return s / 4.0f;
}

// One halving step of the texture reduction over each quadrant's 16 entries.
void texture_step(uint t, uint stride) {
  if (t < 64u && t % 16u < stride) {
    step_sums[t] = step_sums[t] + step_sums[t + stride];
  }
}

// Squared steps of cell t to its right and lower neighbours in its quadrant.
float cell_steps(uint t) {
  uint cx = t % 8u;
  uint cy = t / 8u;
  float m = cell_means[t];
  PRECISE float acc = 0.0f;
  if (cx % 4u != 3u) {
    PRECISE float dh = m - cell_means[t + 1u];
    acc = acc + dh * dh;
  }
  if (cy % 4u != 3u) {
    PRECISE float dv = m - cell_means[t + 8u];
    acc = acc + dv * dv;
  }
  return acc;
}
#endif

void kernel_main() {
  uint tx = gl_LocalInvocationID.x;
  uint ty = gl_LocalInvocationID.y;
  uint t = ty * BLOCK + tx;
  uint x0 = gl_WorkGroupID.x * BLOCK;
  uint y0 = gl_WorkGroupID.y * BLOCK;
  uint x = x0 + tx;
  uint y = y0 + ty;
  bool in_frame = x < WIDTH && y < HEIGHT;
  uint bw = min(BLOCK, WIDTH - x0);
  uint bh = min(BLOCK, HEIGHT - y0);
  uint block = gl_WorkGroupID.y * gl_NumWorkGroups.x + gl_WorkGroupID.x;
  uint record = block * RECORD;
  int sx = 0;
  int sy = 0;
  uint partner_slot = slot_prev;
  named_match(block, sx, sy, partner_slot);

  PIX d = PIX(0.0f);
  float level_new = 0.0f;
  float luma_level = 0.0f;
  pixel_pair(x, y, sx, sy, partner_slot, d, level_new, luma_level);
#if LUMA_FIELDS
  float level_min = 1e30f;
  float level_max = -1e30f;
  if (in_frame) {
    level_min = level_new;
    level_max = level_new;
  }
#endif
  float d0 = LANE(d, 0);
  row_values[t] = d0;
  uint terms = t * TERMS;
  for (int c = 0; c < STORED_CH; ++c) {
    float v = LANE(d, c);
    pixel_terms[terms + uint(c)] = v;
    pixel_terms[terms + uint(STORED_CH + c)] = v * v;
  }
  barrier();
  float lag = 0.0f;
  if (in_frame && tx + 1u < bw) {
    lag = d0 * row_values[t + 1u];
  }
  pixel_terms[terms + uint(2 * STORED_CH)] = lag;
  barrier();
  if (t == 0u) {
    for (uint k = 0u; k < TERMS; ++k) {
      stats[record + k] = term_sum(k);
    }
#if !LUMA_FIELDS
    for (uint j = 0u; j < 36u; ++j) {
      stats[record + TERMS + j] = 0.0f;
    }
#endif
  }
#if LUMA_FIELDS
  uint q = (ty / 8u) * 2u + tx / 8u;
  uint p = (ty % 8u) * 8u + tx % 8u;
  uint qi = q * 64u + p;
  quad_level[qi] = level_new;
  quad_min[qi] = level_min;
  quad_max[qi] = level_max;
  quad_diff[qi] = d0;
  quad_diff_sq[qi] = d0 * d0;
  row_values[t] = luma_level;
  barrier();

  PRECISE float gx = 0.0f;
  PRECISE float gy = 0.0f;
  if (tx % 8u < 7u && ty % 8u < 7u && x + 1u < WIDTH && y + 1u < HEIGHT) {
    float a = row_values[t];
    float b = row_values[t + 1u];
    float c = row_values[t + BLOCK];
    float e = row_values[t + BLOCK + 1u];
    gx = gradient_x(a, b, c, e);
    gy = gradient_y(a, b, c, e);
  }
  pixel_terms[qi] = gx * gx;
  pixel_terms[BLOCK_THREADS + qi] = gy * gy;
  pixel_terms[2u * BLOCK_THREADS + qi] = gx * gy;
  barrier();
  quadrant_step(qi, p, 32u);
  barrier();
  quadrant_step(qi, p, 16u);
  barrier();
  quadrant_step(qi, p, 8u);
  barrier();
  quadrant_step(qi, p, 4u);
  barrier();
  quadrant_step(qi, p, 2u);
  barrier();
  quadrant_step(qi, p, 1u);
  barrier();

  if (t < 64u) {
    cell_means[t] = cell_mean(t % 8u, t / 8u);
  }
  barrier();
  if (t < 64u) {
    uint cx = t % 8u;
    uint cy = t / 8u;
    uint cq = 2u * (cy / 4u) + cx / 4u;
    step_sums[16u * cq + 4u * (cy % 4u) + cx % 4u] = cell_steps(t);
  }
  barrier();
  texture_step(t, 8u);
  barrier();
  texture_step(t, 4u);
  barrier();
  texture_step(t, 2u);
  barrier();
  texture_step(t, 1u);
  barrier();

  if (p == 0u) {
    uint base = record + TERMS + 9u * q;
    stats[base] = quad_diff[qi];
    stats[base + 1u] = quad_diff_sq[qi];
    stats[base + 2u] = quad_level[qi];
    stats[base + 3u] = texture_word(q, x0, y0, bw, bh, sx, sy, step_sums[16u * q]);
    stats[base + 4u] = quad_min[qi];
    stats[base + 5u] = quad_max[qi];
    stats[base + 6u] = pixel_terms[qi];
    stats[base + 7u] = pixel_terms[BLOCK_THREADS + qi];
    stats[base + 8u] = pixel_terms[2u * BLOCK_THREADS + qi];
  }
#endif
}
)";

}  // namespace

std::string build_name(const NlmTemporalNoiseStatsInfo& info) {
  return std::string(NlmTemporalNoiseStats::kName) + "_n_" + std::to_string(info.n);
}

gpu::GpuResult<gpu::KernelSpec> NlmTemporalNoiseStats::describe(
    const NlmTemporalNoiseStatsInfo& info, DeviceForm form) {
  if (auto ok = check_stored_lanes(kName, info.n, info.width, info.height, info.stored_ch); !ok) {
    return std::unexpected(ok.error());
  }
  if (info.block != kQuadrantBlock) {
    return record_fault(kName, "block=" + std::to_string(info.block) +
                                   " must be 16, the blocks of the matched records");
  }
  gpu::KernelSpec spec;
  spec.name = build_name(info);
  spec.exact = true;
  if (form == DeviceForm::FewerReads) {
    spec.group = {.x = kFewerReadsUnits, .y = 1, .z = 1};
    spec.uses_subgroups = true;
    spec.consts = {const_u32("GROUP_BLOCKS", kFewerReadsBlocks),
                   const_u32("BLOCKS_X", ceil_div(info.width, info.block))};
    spec.includes = {kPixelSource,        kFrameAccessSource, kNoiseLaneSource,
                     kPixelShuffleSource, kNoiseGroupSource,  kStatsRulesSource};
    spec.body = kStatsFewerReadsBody;
    return spec;
  }
  const uint32_t threads = info.block * info.block;
  const uint32_t terms = 2 * info.stored_ch + 1;
  spec.group = {.x = info.block, .y = info.block, .z = 1};
  spec.shared = {{.name = "pixel_terms", .elem = gpu::ElemType::Float, .count = threads * terms},
                 {.name = "row_values", .elem = gpu::ElemType::Float, .count = threads}};
  if (info.luma_fields) {
    for (const char* name : {"quad_level", "quad_min", "quad_max", "quad_diff", "quad_diff_sq"}) {
      spec.shared.push_back({name, gpu::ElemType::Float, threads});
    }
    spec.shared.push_back({"cell_means", gpu::ElemType::Float, 64});
    spec.shared.push_back({"step_sums", gpu::ElemType::Float, 64});
  }
  spec.includes = {kPixelSource, kFrameAccessSource, kNoiseLaneSource, kStatsRulesSource};
  spec.body = kBody;
  return spec;
}

}  // namespace lumivex::core::kernels::noise
