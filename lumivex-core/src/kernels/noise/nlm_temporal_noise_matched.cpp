#include "kernels/noise/nlm_temporal_noise_matched.hpp"

#include <array>
#include <string_view>

#include "kernels/common/helpers.hpp"
#include "kernels/common/launch_shape.hpp"
#include "kernels/common/record_checks.hpp"
#include "kernels/common/spec_builder.hpp"
#include "kernels/noise/lanes.hpp"
#include "lumivex/checked_size.hpp"

namespace lumivex::core::nlmeans::kernels {

namespace {

constexpr std::string_view kName = "nlm_temporal_noise_matched";

// One workgroup of 64 threads per 16 x 16 block at (x0, y0); a block at the
// frame's right or bottom edge keeps its bw x bh pixels inside the frame.
//
// Shared memory: old_tile holds the older frame around the block, TILE x
// TILE pixel vectors (TILE = 16 + 2 RADIUS) from (x0 - RADIUS, y0 - RADIUS),
// each read with clamped coordinates; new_samples[j] the newer frame's pixel at
// (x0 + 2 (j mod 8), y0 + 2 (j / 8)), the block's even rows and columns.
// Every read of the older frame below comes from the tile: entry (i + sx +
// RADIUS, r + sy + RADIUS) is the older pixel at (x0 + i + sx, y0 + r + sy),
// clamped.
//
// Choosing the shift: candidate k of the (2 RADIUS + 1)^2 shifts is raster
// entry (k + CANDIDATES / 2) mod CANDIDATES of the window from (-RADIUS,
// -RADIUS), so candidate 0 is no shift. Thread t scores candidates t, t + 64,
// ...: the sum, over the block's samples inside the frame in order, of the
// squared lanes of new - old; it keeps its smallest score (the first of
// equal ones) in costs[t] and picks[t]. Six halving steps leave the smallest
// score at 0, equal scores going to the lower candidate, so every device
// picks the same shift.
//
// Measuring: thread r < 16 walks row r of the block from its left edge, over
// the pixels whose match lies inside the frame (a clamped read there would
// be another pixel's value), and files its row's sums at row_terms[r SUMS]:
// for an odd row the lane sums of d and of d^2, the lag sum and the count of
// lane-0 samples at 0.0 or 1.0; for every row the sum of d0. After a barrier
// thread 0 adds each sum over the rows in increasing order from 0.0 and
// writes the record, the chosen shift last.
//
// Before it runs: the workgroup is (64, 1, 1), the grid covers the frame in
// 16 x 16 blocks, both slots hold frames, and the view is the region.
constexpr std::string_view kBody = R"(
#define SIDE (2u * RADIUS + 1u)
#define CANDIDATES (SIDE * SIDE)
#define TILE (16u + 2u * RADIUS)

int shift_x(uint k) {
  uint r = (k + CANDIDATES / 2u) % CANDIDATES;
  return int(r % SIDE) - int(RADIUS);
}

int shift_y(uint k) {
  uint r = (k + CANDIDATES / 2u) % CANDIDATES;
  return int(r / SIDE) - int(RADIUS);
}

// The tile entry of the older pixel at (x0 + i + sx, y0 + r + sy).
uint tile_index(uint i, uint r, int sx, int sy) {
  uint tx = uint(int(i) + sx + int(RADIUS));
  uint ty = uint(int(r) + sy + int(RADIUS));
  return ty * TILE + tx;
}

// Sum of the squares of the stored lanes, in lane order.
float lanes_sq(PIX e) {
  PRECISE float acc = 0.0f;
  for (int c = 0; c < STORED_CH; ++c) {
    float v = LANE(e, c);
    acc = acc + v * v;
  }
  return acc;
}

// The score of candidate k for a block of bw x bh pixels.
float match_cost(uint k, uint bw, uint bh) {
  int sx = shift_x(k);
  int sy = shift_y(k);
  PRECISE float s = 0.0f;
  for (uint j = 0u; j < 64u; ++j) {
    uint dx = 2u * (j % 8u);
    uint dy = 2u * (j / 8u);
    if (dx < bw && dy < bh) {
      s = s + lanes_sq(new_samples[j] - old_tile[tile_index(dx, dy, sx, sy)]);
    }
  }
  return s;
}

// One halving step of the choice: entry t takes entry t + stride when that
// scores less, or the same with a lower candidate.
void pick_step(uint t, uint stride) {
  if (t < stride) {
    float c = costs[t + stride];
    uint k = picks[t + stride];
    bool better = c < costs[t] || (c == costs[t] && k < picks[t]);
    if (better) {
      costs[t] = c;
      picks[t] = k;
    }
  }
}

float clipped(float v) {
  float r = 0.0f;
  if (v == 0.0f || v == 1.0f) {
    r = 1.0f;
  }
  return r;
}

bool inside(int v, uint size) { return v >= 0 && v < int(size); }

// The sums of row `row` of the block at (x0, y0) at shift (sx, sy), over
// the pixels whose match lies inside the frame.
void measure_row(uint row, uint x0, uint y0, uint bw, uint bh, int sx, int sy) {
  uint base = row * SUMS;
  PRECISE PIX sum_d = PIX(0.0f);
  PRECISE PIX sum_sq = PIX(0.0f);
  PRECISE float lag = 0.0f;
  PRECISE float all_d0 = 0.0f;
  PRECISE float at_limits = 0.0f;
  bool odd = row % 2u == 1u;
  if (row < bh && inside(int(y0 + row) + sy, HEIGHT)) {
    uint y = y0 + row;
    float last_d0 = 0.0f;
    bool has_last = false;
    for (uint i = 0u; i < bw; ++i) {
      uint x = x0 + i;
      if (inside(int(x) + sx, WIDTH)) {
        PIX a = read_line(input, x, y, slot_new);
        PIX b = old_tile[tile_index(i, row, sx, sy)];
        PRECISE PIX d = a - b;
        float d0 = LANE(d, 0);
        all_d0 = all_d0 + d0;
        if (odd) {
          sum_d = sum_d + d;
          sum_sq = sum_sq + d * d;
          if (has_last) {
            lag = lag + last_d0 * d0;
          }
          at_limits = at_limits + clipped(LANE(a, 0));
          at_limits = at_limits + clipped(LANE(b, 0));
        }
        last_d0 = d0;
        has_last = true;
      }
    }
  }
  for (int c = 0; c < STORED_CH; ++c) {
    row_terms[base + uint(c)] = LANE(sum_d, c);
    row_terms[base + uint(STORED_CH + c)] = LANE(sum_sq, c);
  }
  row_terms[base + uint(2 * STORED_CH)] = lag;
  row_terms[base + uint(2 * STORED_CH) + 1u] = all_d0;
  row_terms[base + uint(2 * STORED_CH) + 2u] = at_limits;
}

void kernel_main() {
  uint t = gl_LocalInvocationID.x;
  uint x0 = gl_WorkGroupID.x * 16u;
  uint y0 = gl_WorkGroupID.y * 16u;
  uint bw = min(16u, WIDTH - x0);
  uint bh = min(16u, HEIGHT - y0);
  uint record = (gl_WorkGroupID.y * gl_NumWorkGroups.x + gl_WorkGroupID.x) * RECORD;

  for (uint i = t; i < TILE * TILE; i += 64u) {
    int tx = int(x0) + int(i % TILE) - int(RADIUS);
    int ty = int(y0) + int(i / TILE) - int(RADIUS);
    old_tile[i] = read_clamped_line(input, tx, ty, slot_prev);
  }
  uint sx0 = 2u * (t % 8u);
  uint sy0 = 2u * (t / 8u);
  PIX own = PIX(0.0f);
  if (sx0 < bw && sy0 < bh) {
    own = read_line(input, x0 + sx0, y0 + sy0, slot_new);
  }
  new_samples[t] = own;
  barrier();

  float best = 3.0e38f;
  uint best_k = 0u;
  for (uint k = t; k < CANDIDATES; k += 64u) {
    float c = match_cost(k, bw, bh);
    if (c < best) {
      best = c;
      best_k = k;
    }
  }
  costs[t] = best;
  picks[t] = best_k;
  barrier();
  pick_step(t, 32u);
  barrier();
  pick_step(t, 16u);
  barrier();
  pick_step(t, 8u);
  barrier();
  pick_step(t, 4u);
  barrier();
  pick_step(t, 2u);
  barrier();
  pick_step(t, 1u);
  barrier();

  uint chosen = picks[0];
  int sx = shift_x(chosen);
  int sy = shift_y(chosen);
  if (t < 16u) {
    measure_row(t, x0, y0, bw, bh, sx, sy);
  }
  barrier();
  if (t == 0u) {
    for (uint k = 0u; k < SUMS; ++k) {
      PRECISE float s = 0.0f;
      for (uint r = 0u; r < 16u; ++r) {
        s = s + row_terms[r * SUMS + k];
      }
      stats[record + k] = s;
    }
    stats[record + SUMS] = float(sx);
    stats[record + SUMS + 1u] = float(sy);
  }
}
)";

}  // namespace

std::string build_name(const NlmTemporalNoiseMatchedInfo& info) {
  return std::string(kName) + "_n_" + std::to_string(info.n);
}

std::string debug_text(const NlmTemporalNoiseMatchedInfo& info) {
  return FieldText("NlmTemporalNoiseMatchedInfo")
      .field("n", info.n)
      .field("width", info.width)
      .field("height", info.height)
      .field("stored_ch", info.stored_ch)
      .field("radius", info.radius)
      .done();
}

gpu::GpuResult<gpu::KernelSpec> kernel_spec(const NlmTemporalNoiseMatchedInfo& info) {
  if (auto ok = check_stored_lanes(kName, info.n, info.width, info.height, info.stored_ch); !ok) {
    return std::unexpected(ok.error());
  }
  if (info.radius > kMaxMatchedRadius) {
    return record_fault(kName, "radius=" + std::to_string(info.radius) + " must be at most " +
                                   std::to_string(kMaxMatchedRadius));
  }
  const gpu::ElemType pix = *pixel_elem(kName, info.n);
  gpu::KernelSpec spec =
      exact_frame_spec(build_name(info), {kMatchedThreads, 1, 1}, info.n, info.width, info.height);
  spec.buffers = {{"input", pix, gpu::Access::ReadOnly},
                  {"stats", gpu::ElemType::Float, gpu::Access::WriteOnly}};
  spec.scalars = {{"slot_new", gpu::ScalarType::Uint}, {"slot_prev", gpu::ScalarType::Uint}};
  const uint32_t tile = kMatchedBlock + 2 * info.radius;
  spec.shared = {{"old_tile", pix, tile * tile},
                 {"new_samples", pix, kMatchedThreads},
                 {"costs", gpu::ElemType::Float, kMatchedThreads},
                 {"picks", gpu::ElemType::Uint, kMatchedThreads},
                 {"row_terms", gpu::ElemType::Float, kMatchedBlock * (info.record_len() - 2)}};
  spec.consts.push_back(const_int("STORED_CH", info.stored_ch));
  spec.consts.push_back(const_u32("RADIUS", info.radius));
  spec.consts.push_back(const_u32("SUMS", info.record_len() - 2));
  spec.consts.push_back(const_u32("RECORD", info.record_len()));
  spec.includes = {kPixelSource, kFrameAccessSource, kNoiseLaneSource};
  spec.body = kBody;
  return spec;
}

gpu::GpuResult<void> launch(gpu::GpuClient& client, const NlmTemporalNoiseMatchedInfo& info,
                            const gpu::BufferView& input, const gpu::BufferView& stats,
                            uint32_t slot_new, uint32_t slot_prev) {
  auto spec = kernel_spec(info);
  if (!spec) return std::unexpected(spec.error());
  const std::array bindings{input, stats};
  const std::array<gpu::ScalarValue, 2> scalars{slot_new, slot_prev};
  const gpu::LaunchGrid grid{ceil_div(info.width, kMatchedBlock),
                             ceil_div(info.height, kMatchedBlock), 1};
  return client.launch(*spec, grid, bindings, scalars);
}

}  // namespace lumivex::core::nlmeans::kernels
