#include "kernels/motion/regularise.hpp"

#include <array>
#include <string_view>

#include "kernels/common/launch_shape.hpp"
#include "kernels/motion/regularise_functions.hpp"

namespace lumivex::core::nl4d::kernels {
namespace {

using nlmeans::kernels::const_u32;
using nlmeans::kernels::FieldText;
using nlmeans::kernels::record_fault;

constexpr std::string_view kName = "nl4d_mv_regularise";
constexpr uint32_t kMaxBlksize = 32;
constexpr gpu::GroupDims kGroup{8, 8, 1};

// One workgroup of 8 x 8 units regularises block (bx, by), its workgroup
// position, whose pixels run from (bx, by) x STEP over BLKSIZE x BLKSIZE.
// Shared memory: `centre_tile` the block's centre pixels (clamped to the
// frame), `candidates` seven vectors, `reference_mv` the median vector,
// `candidate_sad` and `candidate_cost` the scores of each slot.
//
// All units load the tile; unit 0 meanwhile builds the candidates (it does not
// read the tile, so no barrier lies between). After the first barrier unit k
// < 7 scores slot k; after the second, unit 0 writes the cheapest slot (ties
// keep the lower slot) and its confidence. No unit returns early. Exact: the
// SAD adds one pixel at a time, rows outer, and every product is rounded
// before its sum. Before it runs: both planes are complete and mv_in holds
// the block vectors.
constexpr std::string_view kBody = R"(
// Slot 0 the block's own vector, 1 the median of its in-grid 3 x 3
// neighbours (the own vector when it has none), 2 to 5 the vectors of the
// blocks left, right, above and below (the own vector past the grid's edge),
// 6 zero.
void build_candidates(uint bx, uint by, uint block) {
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
  int rx = ox;
  int ry = oy;
  if (nbr_count > 0u) {
    rx = median_of(nbr_x, nbr_count);
    ry = median_of(nbr_y, nbr_count);
  }
  reference_mv[0] = rx;
  reference_mv[1] = ry;
  candidates[0] = ox;
  candidates[1] = oy;
  candidates[2] = rx;
  candidates[3] = ry;
  for (uint k = 0u; k < 4u; ++k) {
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
    candidates[4u + 2u * k] = vx;
    candidates[5u + 2u * k] = vy;
  }
  candidates[12] = 0;
  candidates[13] = 0;
}

// Slot k's SAD over the block against the neighbour displaced by its vector
// (each axis clamped to the frame), and that plus lambda_pixel times its L1
// distance from the median vector.
void score_candidate(uint k, int origin_x, int origin_y) {
  int cx = candidates[2u * k];
  int cy = candidates[2u * k + 1u];
  PRECISE float sad = 0.0;
  for (uint row = 0u; row < BLKSIZE; ++row) {
    for (uint col = 0u; col < BLKSIZE; ++col) {
      int x = clamp_coord(origin_x + int(col) + cx, int(WIDTH));
      int y = clamp_coord(origin_y + int(row) + cy, int(HEIGHT));
      float r = centre_tile[row * BLKSIZE + col];
      float c = neighbour[y * int(WIDTH) + x];
      PRECISE float d = r - c;
      if (d < 0.0) {
        d = -d;
      }
      sad = sad + d;
    }
  }
  int dist = abs_i32(cx - reference_mv[0]) + abs_i32(cy - reference_mv[1]);
  candidate_sad[k] = sad;
  PRECISE float penalty = lambda_pixel * float(dist);
  PRECISE float cost = sad + penalty;
  candidate_cost[k] = cost;
}

// The cheapest slot (a later slot must be strictly cheaper) and the
// confidence of its plain SAD: (T^2 - e^2) / (T^2 + e^2) of the excess e over
// the noise floor, 1 when there is none, clamped below at 0.
void choose_candidate(uint block) {
  uint best = 0u;
  float best_cost = candidate_cost[0];
  for (uint k = 1u; k < 7u; ++k) {
    if (candidate_cost[k] < best_cost) {
      best_cost = candidate_cost[k];
      best = k;
    }
  }
  mv_out[2u * block] = candidates[2u * best];
  mv_out[2u * block + 1u] = candidates[2u * best + 1u];
  PRECISE float e = candidate_sad[best] - sad_noise_floor;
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
  uint bx = gl_WorkGroupID.x;
  uint by = gl_WorkGroupID.y;
  uint block = by * BLOCKS_X + bx;
  uint unit = gl_LocalInvocationIndex;
  int origin_x = int(bx) * int(STEP);
  int origin_y = int(by) * int(STEP);
  for (uint ly = gl_LocalInvocationID.y; ly < BLKSIZE; ly += 8u) {
    for (uint lx = gl_LocalInvocationID.x; lx < BLKSIZE; lx += 8u) {
      int gx = clamp_coord(origin_x + int(lx), int(WIDTH));
      int gy = clamp_coord(origin_y + int(ly), int(HEIGHT));
      centre_tile[ly * BLKSIZE + lx] = centre[gy * int(WIDTH) + gx];
    }
  }
  if (unit == 0u) {
    build_candidates(bx, by, block);
  }
  barrier();
  if (unit < 7u) {
    score_candidate(unit, origin_x, origin_y);
  }
  barrier();
  if (unit == 0u) {
    choose_candidate(block);
  }
}
)";

gpu::GpuResult<void> check_view(const char* name, const gpu::BufferView& view, uint64_t count) {
  if (view.size / 4 >= count) return {};
  return record_fault(kName, std::string(name) + " binds " + std::to_string(view.size / 4) +
                                 " elements, the launch reads or writes " + std::to_string(count));
}

}  // namespace

std::string debug_text(const Nl4dMvRegulariseInfo& info) {
  return FieldText("Nl4dMvRegulariseInfo")
      .field("width", info.width)
      .field("height", info.height)
      .field("blksize", info.blksize)
      .field("step", info.step)
      .field("blocks_x", info.blocks_x)
      .field("blocks_y", info.blocks_y)
      .done();
}

gpu::GpuResult<gpu::KernelSpec> kernel_spec(const Nl4dMvRegulariseInfo& info) {
  if (info.width == 0 || info.height == 0) return record_fault(kName, "the frame has no pixel");
  if (info.blocks_x == 0 || info.blocks_y == 0) return record_fault(kName, "the grid has no block");
  if (info.step == 0) return record_fault(kName, "step=0 puts every block at one origin");
  if (info.blksize == 0 || info.blksize > kMaxBlksize) {
    return record_fault(kName, "blksize=" + std::to_string(info.blksize) + " must be in 1..=32");
  }
  gpu::KernelSpec spec;
  spec.name = kName;
  spec.group = kGroup;
  spec.buffers = {{"centre", gpu::ElemType::Float, gpu::Access::ReadOnly},
                  {"neighbour", gpu::ElemType::Float, gpu::Access::ReadOnly},
                  {"mv_in", gpu::ElemType::Int, gpu::Access::ReadOnly},
                  {"mv_out", gpu::ElemType::Int, gpu::Access::WriteOnly},
                  {"confidence_out", gpu::ElemType::Float, gpu::Access::WriteOnly}};
  spec.scalars = {{"lambda_pixel", gpu::ScalarType::Float},
                  {"sad_noise_floor", gpu::ScalarType::Float},
                  {"thsad", gpu::ScalarType::Float}};
  spec.shared = {{"centre_tile", gpu::ElemType::Float, info.blksize * info.blksize},
                 {"candidates", gpu::ElemType::Int, 14},
                 {"reference_mv", gpu::ElemType::Int, 2},
                 {"candidate_sad", gpu::ElemType::Float, 7},
                 {"candidate_cost", gpu::ElemType::Float, 7}};
  spec.consts = {const_u32("WIDTH", info.width),       const_u32("HEIGHT", info.height),
                 const_u32("BLKSIZE", info.blksize),   const_u32("STEP", info.step),
                 const_u32("BLOCKS_X", info.blocks_x), const_u32("BLOCKS_Y", info.blocks_y)};
  spec.includes = {kRegulariseFunctionsSource};
  spec.body = kBody;
  spec.exact = true;
  return spec;
}

gpu::GpuResult<void> launch(gpu::GpuClient& client, const Nl4dMvRegulariseInfo& info,
                            const Nl4dMvRegulariseArgs& args) {
  auto spec = kernel_spec(info);
  if (!spec) return std::unexpected(spec.error());
  const uint64_t pixels = uint64_t{info.width} * info.height;
  const uint64_t blocks = uint64_t{info.blocks_x} * info.blocks_y;
  for (auto ok :
       {check_view("centre", args.centre, pixels), check_view("neighbour", args.neighbour, pixels),
        check_view("mv_in", args.mv_in, 2 * blocks), check_view("mv_out", args.mv_out, 2 * blocks),
        check_view("confidence_out", args.confidence_out, blocks)}) {
    if (!ok) return ok;
  }
  const std::array bindings{args.centre, args.neighbour, args.mv_in, args.mv_out,
                            args.confidence_out};
  const std::array<gpu::ScalarValue, 3> scalars{args.lambda_pixel, args.sad_noise_floor,
                                                args.thsad};
  return client.launch(*spec, gpu::LaunchGrid{info.blocks_x, info.blocks_y, 1}, bindings, scalars);
}

}  // namespace lumivex::core::nl4d::kernels
