#include "kernels/motion/regularise.hpp"

#include <array>
#include <string_view>

#include "kernels/common/launch_shape.hpp"
#include "kernels/motion/regularise_functions.hpp"
#include "lumivex/checked_size.hpp"

namespace lumivex::core::kernels::motion {
namespace {

using kernels::const_u32;
using kernels::FieldText;
using kernels::record_fault;

constexpr uint32_t kMaxBlksize = 32;
constexpr gpu::GroupDims kDirectGroup{.x = 8, .y = 8, .z = 1};
// Blocks a workgroup of the block-per-invocation form holds.
constexpr uint32_t kBlocksPerGroup = 8;

// One body, both forms: an invocation that regularises a block collects its
// seven candidates, the form measures their sums (measure_slots), and the
// block's writer takes the cheapest slot (ties keep the lower slot) and its
// confidence. The forms differ only in how the block's pixels and the
// candidates' sums reach the invocation that chooses; what a block chooses
// from, and how, is this text's.
//
// Exact: the SAD adds one pixel at a time, rows outer, and every product is
// rounded before its sum; a slot's cost is its SAD plus the penalty, rounded
// once. Before it runs: both planes are complete and mv_in holds the block
// vectors.
constexpr std::string_view kBody = R"(
// Slot 0 the block's own vector, 1 the median (rx, ry) of its in-grid 3 x 3
// neighbours (the own vector when it has none), 2 to 5 the vectors of the
// blocks left, right, above and below (the own vector past the grid's edge),
// 6 zero.
void collect_candidates(uint bx, uint by, uint block, ARRAY_PARAM(int, slot_x, 7),
                        ARRAY_PARAM(int, slot_y, 7), INOUT(int) rx, INOUT(int) ry) {
  int nbr_x[8];
  int nbr_y[8];
  uint nbr_count = 0u;
  for (uint dy = 0u; dy < 3u; ++dy) {
    for (uint dx = 0u; dx < 3u; ++dx) {
      if (dx != 1u || dy != 1u) {
        int nx = int(bx) + int(dx) - 1;
        int ny = int(by) + int(dy) - 1;
        if (nx >= 0 && ny >= 0 && nx < int(BLOCKS_X) && ny < int(BLOCKS_Y)) {
          uint n = uint(ny) * BLOCKS_X + uint(nx);
          nbr_x[nbr_count] = mv_in[2u * n];
          nbr_y[nbr_count] = mv_in[2u * n + 1u];
          nbr_count = nbr_count + 1u;
        }
      }
    }
  }
  int ox = mv_in[2u * block];
  int oy = mv_in[2u * block + 1u];
  rx = ox;
  ry = oy;
  if (nbr_count > 0u) {
    rx = median_of(nbr_x, nbr_count);
    ry = median_of(nbr_y, nbr_count);
  }
  slot_x[0] = ox;
  slot_y[0] = oy;
  slot_x[1] = rx;
  slot_y[1] = ry;
  UNROLL for (uint k = 0u; k < 4u; ++k) {
    int cx = int(bx);
    int cy = int(by);
    if (k == 0u) {
      cx = cx - 1;
    } else if (k == 1u) {
      cx = cx + 1;
    } else if (k == 2u) {
      cy = cy - 1;
    } else {
      cy = cy + 1;
    }
    int vx = ox;
    int vy = oy;
    if (cx >= 0 && cy >= 0 && cx < int(BLOCKS_X) && cy < int(BLOCKS_Y)) {
      uint n = uint(cy) * BLOCKS_X + uint(cx);
      vx = mv_in[2u * n];
      vy = mv_in[2u * n + 1u];
    }
    slot_x[2u + k] = vx;
    slot_y[2u + k] = vy;
  }
  slot_x[6] = 0;
  slot_y[6] = 0;
}

// The sum plus lambda_pixel times the L1 distance of (cx, cy) from the
// median (rx, ry).
float candidate_cost_of(float sad, int cx, int cy, int rx, int ry) {
  int dist = abs_i32(cx - rx) + abs_i32(cy - ry);
  PRECISE float penalty = lambda_pixel * float(dist);
  PRECISE float cost = sad + penalty;
  return cost;
}

// Writes the cheapest slot (a later slot must be strictly cheaper) and the
// confidence of its plain SAD: (T^2 - e^2) / (T^2 + e^2) of the excess e over
// the noise floor, 1 when there is none, clamped below at 0.
void write_choice(uint block, ARRAY_PARAM(int, slot_x, 7), ARRAY_PARAM(int, slot_y, 7),
                  ARRAY_PARAM(float, sads, 7), ARRAY_PARAM(float, costs, 7)) {
  uint best = 0u;
  float best_cost = costs[0];
  int best_x = slot_x[0];
  int best_y = slot_y[0];
  float best_sad = sads[0];
  UNROLL for (uint k = 1u; k < 7u; ++k) {
    if (costs[k] < best_cost) {
      best_cost = costs[k];
      best_x = slot_x[k];
      best_y = slot_y[k];
      best_sad = sads[k];
    }
  }
  mv_out[2u * block] = best_x;
  mv_out[2u * block + 1u] = best_y;
  PRECISE float e = best_sad - sad_noise_floor;
  PRECISE float conf = 1.0;
  if (!(e <= 0.0)) {
    PRECISE float t2 = thsad * thsad;
    PRECISE float e2 = e * e;
    conf = (t2 - e2) / (t2 + e2);
    if (conf < 0.0) {
      conf = 0.0;
    }
  }
  confidence_out[block] = conf;
}

void kernel_main() {
  uint bx = 0u;
  if (!regularised_column(bx)) {
    return;
  }
  uint by = gl_WorkGroupID.y;
  uint block = by * BLOCKS_X + bx;
  int origin_x = int(bx) * int(STEP);
  int origin_y = int(by) * int(STEP);
  int slot_x[7];
  int slot_y[7];
  int rx = 0;
  int ry = 0;
  if (chooses_the_slot()) {
    collect_candidates(bx, by, block, slot_x, slot_y, rx, ry);
  }
  float sads[7];
  measure_slots(origin_x, origin_y, slot_x, slot_y, sads);
  if (chooses_the_slot()) {
    float costs[7];
    UNROLL for (uint k = 0u; k < 7u; ++k) {
      costs[k] = candidate_cost_of(sads[k], slot_x[k], slot_y[k], rx, ry);
    }
    write_choice(block, slot_x, slot_y, sads, costs);
  }
}
)";

// The direct form: one workgroup of 8 x 8 units regularises block (bx, by),
// its workgroup position, whose pixels run from (bx, by) x STEP over BLKSIZE x
// BLKSIZE. Shared memory: `centre_tile` the block's centre pixels (clamped to
// the frame), `candidates` the seven vectors, `candidate_sad` each slot's
// sum. Unit 0 collects the candidates and chooses; all units load the tile;
// after the first barrier unit k < 7 sums slot k, and after the second unit 0
// reads the sums back. No unit returns early.
constexpr std::string_view kDirectSource = R"(
bool regularised_column(INOUT(uint) bx) {
  bx = gl_WorkGroupID.x;
  return true;
}

bool chooses_the_slot() { return gl_LocalInvocationIndex == 0u; }

// Slot k's SAD over the block against the neighbour displaced by (cx, cy)
// (each axis clamped to the frame), rows outer.
float slot_sad(int cx, int cy, int origin_x, int origin_y) {
  PRECISE float sad = 0.0;
  for (uint row = 0u; row < BLKSIZE; ++row) {
    for (uint col = 0u; col < BLKSIZE; ++col) {
      int x = clamp_coord(origin_x + int(col) + cx, int(WIDTH));
      int y = clamp_coord(origin_y + int(row) + cy, int(HEIGHT));
      float r = centre_tile[row * BLKSIZE + col];
      float c = neighbour[y * int(WIDTH) + x];
      sad = sad + pixel_difference(r, c);
    }
  }
  return sad;
}

// The sums of the slots unit 0 collected, into unit 0's `sads`.
void measure_slots(int origin_x, int origin_y, ARRAY_PARAM(int, slot_x, 7),
                   ARRAY_PARAM(int, slot_y, 7), ARRAY_PARAM(float, sads, 7)) {
  uint unit = gl_LocalInvocationIndex;
  for (uint ly = gl_LocalInvocationID.y; ly < BLKSIZE; ly += 8u) {
    for (uint lx = gl_LocalInvocationID.x; lx < BLKSIZE; lx += 8u) {
      int gx = clamp_coord(origin_x + int(lx), int(WIDTH));
      int gy = clamp_coord(origin_y + int(ly), int(HEIGHT));
      centre_tile[ly * BLKSIZE + lx] = centre[gy * int(WIDTH) + gx];
    }
  }
  if (unit == 0u) {
    UNROLL for (uint k = 0u; k < 7u; ++k) {
      candidates[2u * k] = slot_x[k];
      candidates[2u * k + 1u] = slot_y[k];
    }
  }
  barrier();
  if (unit < 7u) {
    candidate_sad[unit] =
        slot_sad(candidates[2u * unit], candidates[2u * unit + 1u], origin_x, origin_y);
  }
  barrier();
  if (unit == 0u) {
    UNROLL for (uint k = 0u; k < 7u; ++k) {
      sads[k] = candidate_sad[k];
    }
  }
}
)";

// The fewer-reads form: invocation x of workgroup (gx, by) regularises block
// (8 gx + x, by) alone, with no shared memory and no barrier: it reads each
// centre pixel once for all seven slots and measures only the first slot of
// each distinct vector (equal vectors have equal sums, bit for bit, which the
// later slots take), in passes of a loop as long as its count of distinct
// vectors. The CPU adapter runs both sides of a branch in every lane whatever
// the lanes take, but leaves a loop once no lane goes on, so a workgroup
// measures as many vectors as its block with the most distinct ones (two or
// three on a smooth field) instead of every slot one of its blocks measures
// (most of the seven). Invocations past the grid return at once.
constexpr std::string_view kFewerReadsSource = R"(
bool regularised_column(INOUT(uint) bx) {
  bx = gl_WorkGroupID.x * REG_GROUP_BLOCKS + gl_LocalInvocationID.x;
  return bx < BLOCKS_X;
}

bool chooses_the_slot() { return true; }

// The sums of the seven slots into `sads`.
void measure_slots(int origin_x, int origin_y, ARRAY_PARAM(int, slot_x, 7),
                   ARRAY_PARAM(int, slot_y, 7), ARRAY_PARAM(float, sads, 7)) {
  // Slot k is measured unless an earlier slot holds its vector; pairs (j, k)
  // run in one loop so every index is a constant once it is unrolled. Pass p
  // measures the p-th slot so measured, and pass_of[k] is the pass whose sum
  // slot k takes.
  bool fresh[7];
  UNROLL for (uint k = 0u; k < 7u; ++k) {
    fresh[k] = true;
  }
  UNROLL for (uint i = 0u; i < 49u; ++i) {
    uint k = i / 7u;
    uint j = i % 7u;
    if (j < k && slot_x[j] == slot_x[k] && slot_y[j] == slot_y[k]) {
      fresh[k] = false;
    }
  }
  uint passes = 0u;
  uint pass_of[7];
  int pass_x[7];
  int pass_y[7];
  UNROLL for (uint k = 0u; k < 7u; ++k) {
    pass_of[k] = 0u;
    pass_x[k] = 0;
    pass_y[k] = 0;
  }
  UNROLL for (uint k = 0u; k < 7u; ++k) {
    if (fresh[k]) {
      UNROLL for (uint p = 0u; p < 7u; ++p) {
        if (p == passes) {
          pass_x[p] = slot_x[k];
          pass_y[p] = slot_y[k];
        }
      }
      pass_of[k] = passes;
      passes = passes + 1u;
    }
  }
  UNROLL for (uint i = 0u; i < 49u; ++i) {
    uint k = i / 7u;
    uint j = i % 7u;
    if (!fresh[k] && j < k && slot_x[j] == slot_x[k] && slot_y[j] == slot_y[k]) {
      pass_of[k] = pass_of[j];
    }
  }
  // Rows outer, columns inner, for each pass; the centre row is read once
  // for all passes. The passes are a loop of the block's own count: the CPU
  // adapter runs a branch's code whether or not a lane takes it, but ends a
  // loop once no lane goes on, so a workgroup pays for as many passes as its
  // block with the most distinct vectors (two or three on a smooth field),
  // not for all seven slots.
  float sums[7];
  UNROLL for (uint p = 0u; p < 7u; ++p) {
    sums[p] = 0.0;
  }
  float r[BLKSIZE];
  for (uint row = 0u; row < BLKSIZE; ++row) {
    int cy = clamp_coord(origin_y + int(row), int(HEIGHT));
    UNROLL for (uint col = 0u; col < BLKSIZE; ++col) {
      r[col] = centre[cy * int(WIDTH) + clamp_coord(origin_x + int(col), int(WIDTH))];
    }
    for (uint p = 0u; p < passes; ++p) {
      int vx = pass_x[0];
      int vy = pass_y[0];
      float s = sums[0];
      UNROLL for (uint q = 1u; q < 7u; ++q) {
        if (p == q) {
          vx = pass_x[q];
          vy = pass_y[q];
          s = sums[q];
        }
      }
      int y = clamp_coord(origin_y + int(row) + vy, int(HEIGHT));
      UNROLL for (uint col = 0u; col < BLKSIZE; ++col) {
        int x = clamp_coord(origin_x + int(col) + vx, int(WIDTH));
        PRECISE float sum = s + pixel_difference(r[col], neighbour[y * int(WIDTH) + x]);
        s = sum;
      }
      UNROLL for (uint q = 0u; q < 7u; ++q) {
        if (p == q) {
          sums[q] = s;
        }
      }
    }
  }
  UNROLL for (uint k = 0u; k < 7u; ++k) {
    sads[k] = sums[0];
    UNROLL for (uint p = 1u; p < 7u; ++p) {
      if (pass_of[k] == p) {
        sads[k] = sums[p];
      }
    }
  }
}
)";

// |r - c|, rounded once: both forms' term of a sum.
constexpr std::string_view kPixelDifferenceSource = R"(
float pixel_difference(float r, float c) {
  PRECISE float d = r - c;
  if (d < 0.0) {
    d = -d;
  }
  return d;
}
)";

}  // namespace

gpu::GpuResult<gpu::KernelSpec> Nl4dMvRegularise::describe(const Nl4dMvRegulariseInfo& info,
                                                           kernels::DeviceForm form) {
  if (info.width == 0 || info.height == 0) return record_fault(kName, "the frame has no pixel");
  if (info.blocks_x == 0 || info.blocks_y == 0) return record_fault(kName, "the grid has no block");
  if (info.step == 0) return record_fault(kName, "step=0 puts every block at one origin");
  if (info.blksize == 0 || info.blksize > kMaxBlksize) {
    return record_fault(kName, "blksize=" + std::to_string(info.blksize) + " must be in 1..=32");
  }
  gpu::KernelSpec spec;
  spec.name = kName;
  if (form == kernels::DeviceForm::Direct) {
    spec.group = kDirectGroup;
    spec.shared = {
        {.name = "centre_tile", .elem = gpu::ElemType::Float, .count = info.blksize * info.blksize},
        {.name = "candidates", .elem = gpu::ElemType::Int, .count = 14},
        {.name = "candidate_sad", .elem = gpu::ElemType::Float, .count = 7}};
    spec.includes = {kRegulariseFunctionsSource, kPixelDifferenceSource, kDirectSource};
  } else {
    spec.group = {.x = kBlocksPerGroup, .y = 1, .z = 1};
    spec.consts.push_back(const_u32("REG_GROUP_BLOCKS", kBlocksPerGroup));
    spec.includes = {kRegulariseFunctionsSource, kPixelDifferenceSource, kFewerReadsSource};
  }
  spec.body = kBody;
  spec.exact = true;
  return spec;
}

gpu::LaunchGrid Nl4dMvRegularise::grid(const Nl4dMvRegulariseInfo& info, DeviceForm form) {
  if (form == kernels::DeviceForm::Direct) return {.x = info.blocks_x, .y = info.blocks_y, .z = 1};
  return {.x = ceil_div(info.blocks_x, kBlocksPerGroup), .y = info.blocks_y, .z = 1};
}

}  // namespace lumivex::core::kernels::motion
