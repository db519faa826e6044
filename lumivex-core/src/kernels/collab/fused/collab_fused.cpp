#include "kernels/collab/fused/collab_fused.hpp"

#include <algorithm>
#include <charconv>
#include <string_view>

#include "kernels/collab/aggregate.hpp"
#include "kernels/collab/fused/assembly.hpp"
#include "kernels/collab/fused/filtering.hpp"
#include "kernels/collab/fused/grid.hpp"
#include "kernels/collab/fused/pooled.hpp"
#include "kernels/collab/fused/search.hpp"
#include "kernels/collab/fused/stack_ladders.hpp"
#include "kernels/collab/fused/strength_map.hpp"
#include "kernels/collab/group.hpp"
#include "kernels/collab/noise_curve.hpp"
#include "kernels/collab/plane_ops.hpp"
#include "kernels/collab/transforms.hpp"
#include "kernels/common/helpers.hpp"
#include "kernels/common/launch_shape.hpp"
#include "kernels/common/view_checks.hpp"
#include "lumivex/checked_size.hpp"

namespace lumivex::core::kernels::collab::fused {

namespace {

using kernels::record_fault;

// Workgroups of 64 units, eight aligned groups of eight lanes; group g of
// workgroup (wx, wy) takes reference column 8 wx + g of reference row wy,
// lane l column l of every patch. Every unit runs every phase and reaches
// every barrier: a group without a real reference (a surplus column, or a
// row past REFS_Y) works on the last real one and writes nothing.
//   1  the DCT basis into shared memory, one barrier;
//   2  the reference patch's corner; 3  its column in ref_patch;
//   4  the spatial best-eight list; 5  the group size, the largest power of
//      two within the list's filled entries and K_MAX;
//   6  the list in every lane; 7-9 (grid form) the trajectory grid, adopted
//      when the spatial group had eight members and some frame gave a
//      match nearer than the spatial entry it displaces; the slots of the
//      other matches, and the empty ones, take those entries;
//   10 each member's ring slot; 11-12 the patch brightness, the noise-curve
//      level and the strength factor, giving the threshold multipliers;
//   13 per channel: load, transform, threshold, weigh, invert, scatter.
// Shared memory: dct_basis (64 floats), read only after the one barrier; in
// the register-windows form none, and no barrier.
// Before it runs: the accumulator slots of the pass are cleared or hold
// earlier passes' sums, on the same client.
constexpr std::string_view kBodyHead = R"(
void kernel_main() {
  uint unit = local_unit();
  uint lane = lane8();
  uint local_group = unit / 8u;
  uint base = group_base();

  prepare_dct8_basis(unit);

  uint col = gl_WorkGroupID.x * 8u + local_group;
  bool ref_valid = col < REFS_X && gl_WorkGroupID.y < REFS_Y;
  uint ref_col = min(col, REFS_X - 1u);
  uint ref_row = min(gl_WorkGroupID.y, REFS_Y - 1u);
  uint ref_x = min(4u * ref_col, WIDTH - 8u);
  uint ref_y = min(4u * ref_row, HEIGHT - 8u);
  uint ref_index = ref_row * REFS_X + ref_col;

  float ref_patch[PATCH_LEN];
  read_patch_column(ref_patch, ref_x, ref_y, centre_slot, lane);

  float chan_weight = channel_scale();
  float best_dist = DIST_EMPTY;
  uint best_pos = 0u;
  spatial_search(ref_patch, ref_x, ref_y, centre_slot, lane, base, chan_weight, best_dist,
                 best_pos);

  // The size follows the entries actually filled: a candidate whose distance
  // is not a number never enters the list, and its placeholder must not
  // become a member.
  float filled = plane_ssd_reduce8(best_dist < DIST_REAL_LIMIT ? 1.0f : 0.0f);
  uint group_size = 1u;
  while (group_size * 2u <= uint(filled) && group_size * 2u <= K_MAX) {
    group_size = group_size * 2u;
  }

  uint group_pos[8];
  gather_list(best_pos, base, group_pos);
  bool grid_full = false;
#if GRID_FORM
  float grid_dist[8];
  uint grid_pos[8];
  trajectory_grid(group_pos, ref_patch, centre_slot, lane, chan_weight, c_min, grid_dist,
                  grid_pos);
  float list_dist[8];
  gather_distances(best_dist, base, list_dist);
  grid_full = adopt_grid(group_size, list_dist, grid_dist, grid_pos, group_pos);
  group_size = grid_full ? 8u : group_size;
#endif

  uint member_slot[8];
  UNROLL for (uint j = 0u; j < 8u; ++j) {
    uint t = unpack_t(group_pos[j]);
    uint neighbour = neighbour_slots[max(t, 1u) - 1u];
    member_slot[j] = t > 0u ? neighbour : centre_slot;
  }

  float luma_sum = 0.0f;
  UNROLL for (uint i = 0u; i < 8u; ++i) {
    luma_sum = luma_sum + ref_patch[i * uint(CHANNELS)];
  }
  float profile_lane = dct_profile[lane];
  float patch_mean = plane_ssd_reduce8(luma_sum) / 64.0f;
)";

constexpr std::string_view kBodyTail =
    R"(  float lambda_eff = curve_valid != 0u ? lambda_ht * curve_level : lambda_map;

  // A run-time loop: one copy of the per-channel code, whatever the count.
  // Tested at its end (there is always a channel): a CPU device that runs a
  // loop's body once more with no lane active when the test comes first
  // would filter a channel for nothing.
  float scatter_weight = 0.0f;
  float taps[8];
  window_taps(lane, taps);
  uint c = 0u;
  do {
    filter_channel(c, group_pos, member_slot, taps, lane, grid_full, group_size, lambda_eff,
                   lambda_map, profile_lane, ref_valid, ref_index, scatter_weight);
    c = c + 1u;
  } while (c < uint(CHANNELS));
}
)";

// A float as the body spells it: its shortest round-trip digits, always with
// a point, and the float suffix ("16.0f", "0.33f").
std::string float_literal(float v) {
  char digits[32];
  const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, v);
  std::string out(digits, ec == std::errc() ? end : digits);
  if (out.find_first_of(".e") == std::string::npos) out += ".0";
  return out + "f";
}

std::string uint_literal(uint32_t v) { return std::to_string(v) + "u"; }

// Between the head and the tail: the noise curve at the reference patch's
// mean brightness (the level runs over the bins' centres, 0 .. bins - 1, and
// the interpolation reads bins at and after `at`), then what the strength
// map scales. The one stretch of the body whose numbers the host and the
// tests share, so it is written from their constants.
std::string curve_and_map_text() {
  const float bins = static_cast<float>(kNoiseCurveBins);
  const uint32_t level_and_class = static_cast<uint32_t>(MapMode::LevelAndClass);
  const uint32_t chroma_flat = static_cast<uint32_t>(MapMode::ChromaFlat);
  return "  float level = clamp(patch_mean * " + float_literal(bins) + " - " +
         float_literal(kNoiseCurveBinCentre) + ", 0.0f, " + float_literal(bins - 1.0f) +
         ");\n"
         "  uint at = min(uint(level), " +
         uint_literal(kNoiseCurveBins - 2) +
         ");\n"
         "  float frac = level - float(at);\n"
         "  float noise_factor = noise_curve[at] + (noise_curve[at + 1u] - noise_curve[at]) * "
         "frac;\n"
         "  float strength_factor = strength_map_scale(ref_x, ref_y);\n"
         "  float curve_level =\n"
         "      clamp(map_mode == " +
         uint_literal(level_and_class) + " ? noise_factor * strength_factor : noise_factor, " +
         float_literal(kCurveLevelLow) + ", " + float_literal(kCurveLevelHigh) +
         ");\n"
         "  float lambda_map = map_mode == " +
         uint_literal(chroma_flat) + " ? lambda_ht * strength_factor : lambda_ht;\n";
}

const std::string& body() {
  static const std::string text =
      std::string(kBodyHead) + curve_and_map_text() + std::string(kBodyTail);
  return text;
}

using Kernel = CollabFused;
constexpr std::string_view kName = Kernel::kName;

std::string value(std::string_view field, uint64_t v) {
  return std::string(field) + "=" + std::to_string(v);
}

gpu::GpuResult<void> check_record(const CollabFusedInfo& info) {
  if (auto ok = kernels::check_frame(kName, info.n, info.channels, info.width, info.height); !ok) {
    return ok;
  }
  if (info.stored_ch != info.n) {
    return record_fault(kName,
                        value("stored_ch", info.stored_ch) + " must equal " + value("n", info.n));
  }
  for (const auto& [field, side] : {std::pair{"width", info.width}, {"height", info.height}}) {
    if (side < 8 || side > kMaxPackedFrameSide) {
      return record_fault(kName, value(field, side) + " must lie in 8 .. " +
                                     std::to_string(kMaxPackedFrameSide) +
                                     ": patch corners are packed in 13 bits");
    }
  }
  if (info.k_max != 8) return record_fault(kName, value("k_max", info.k_max) + " must be 8");
  if (info.grid_frames != 1 && info.grid_frames != 2 && info.grid_frames != 4) {
    return record_fault(kName, value("grid_frames", info.grid_frames) + " must be 1, 2 or 4");
  }
  if (info.radius > 8) return record_fault(kName, value("radius", info.radius) + " exceeds 8");
  if (info.spatial_radius < 1 || info.spatial_radius > 16) {
    return record_fault(kName,
                        value("spatial_radius", info.spatial_radius) + " must lie in 1 .. 16");
  }
  const struct {
    const char* field;
    uint32_t got, want;
  } geometry[] = {{.field = "refs_x", .got = info.refs_x, .want = refs_x_for(info.width)},
                  {.field = "map_cols", .got = info.map_cols, .want = map_cells_for(info.width)},
                  {.field = "map_rows", .got = info.map_rows, .want = map_cells_for(info.height)}};
  for (const auto& g : geometry) {
    if (g.got != g.want) {
      return record_fault(kName, value(g.field, g.got) + " does not follow the frame of " +
                                     std::to_string(info.width) + "x" +
                                     std::to_string(info.height) + ", which needs " +
                                     std::to_string(g.want));
    }
  }
  const uint64_t slots = 2 * uint64_t{info.radius} + 1;
  const uint64_t pixels = uint64_t{info.width} * info.height;
  if (slots * pixels * info.stored_ch > 0xffffffffu) {
    return record_fault(kName, "a ring of " + std::to_string(slots) + " frames of " +
                                   std::to_string(pixels) + " pixels does not fit 32-bit indices");
  }
  if (!Kernel::grid_form(info)) return {};
  if (info.radius < 1) return record_fault(kName, "the grid form needs radius >= 1");
  if (info.blk_step < 1 || info.blksize < 1 || info.blocks_x < 1 || info.blocks_y < 1) {
    return record_fault(kName, "the motion blocks need a step, a size and a grid of at least 1");
  }
  if (Kernel::cover(info) > 4) {
    return record_fault(kName, "blocks of " + std::to_string(info.blksize) + " every " +
                                   std::to_string(info.blk_step) +
                                   " pixels overlap a patch more than 4 times per axis");
  }
  const uint64_t blocks = uint64_t{info.blocks_x} * info.blocks_y;
  if (info.mv_stride < 2 * blocks || info.conf_stride < blocks) {
    return record_fault(kName, value("mv_stride", info.mv_stride) + " and " +
                                   value("conf_stride", info.conf_stride) + " cannot hold " +
                                   std::to_string(blocks) + " blocks per field");
  }
  if (2 * uint64_t{info.radius} * info.mv_stride > 0xffffffffu) {
    return record_fault(kName, "the vector fields do not fit 32-bit indices");
  }
  return {};
}

}  // namespace

gpu::GpuResult<void> CollabFused::check(const CollabFusedInfo& info, const CollabFusedArgs& args) {
  const uint64_t slots = 2 * uint64_t{info.radius} + 1;
  if (args.centre_slot.value() >= slots) {
    return record_fault(kName, value("centre_slot", args.centre_slot.value()) +
                                   " lies outside a ring of " + std::to_string(slots) + " slots");
  }
  return {};
}

uint32_t refs_x_for(uint32_t width) { return ceil_div(width - 8, 4) + 1; }
uint32_t refs_y_for(uint32_t height) { return ceil_div(height - 8, 4) + 1; }
uint32_t map_cells_for(uint32_t side) { return 2 * ceil_div(side, 16); }
uint32_t grid_frames_for(uint32_t radius) { return radius == 0 ? 1 : radius == 1 ? 2 : 4; }

gpu::LaunchGrid launch_grid(const CollabFusedInfo& info) {
  return {.x = ceil_div(info.refs_x, 8), .y = refs_y_for(info.height), .z = 1};
}

std::string entry_name(uint64_t n) { return std::string(kName) + "_n_" + std::to_string(n); }

std::string name(gpu::Backend backend) {
  return std::string("lumivex::core::kernels::collab::fused::CollabFused<") +
         gpu::backend_name(backend) + ">";
}

gpu::GpuResult<gpu::KernelSpec> CollabFused::describe(const CollabFusedInfo& info,
                                                      DeviceForm form) {
  if (auto ok = check_record(info); !ok) return std::unexpected(ok.error());
  const bool windows = form == DeviceForm::FewerReads;
  if (windows && info.warp_uniform) {
    return record_fault(kName, "the fewer-reads form (register windows) needs warp_uniform clear");
  }
  const bool grid = Kernel::grid_form(info);
  gpu::KernelSpec spec;
  spec.name = entry_name(info.n);
  spec.group = kCollabFusedGroup;
  spec.uses_subgroups = true;
  if (!windows) spec.shared = {{.name = "dct_basis", .elem = gpu::ElemType::Float, .count = 64}};
  // The record's values in its order, then those derived from them, then
  // the form's.
  if (windows) {
    // REGISTER_WINDOWS and DCT_LITERAL_BASIS name the form in the kernel's
    // key. Blocks of eight columns for the columns of the patches at
    // candidate offsets 0 .. 2 x a search's radius, ceil((2 R + 8) / 8): the
    // window array holds the wider search's, the trajectory's uses its own.
    const auto blocks = [](uint32_t radius) { return static_cast<int64_t>((2 * radius + 15) / 8); };
    const uint32_t radius = std::max(info.spatial_radius, grid ? info.refine : 0);
    spec.consts.push_back(const_int("REGISTER_WINDOWS", 1));
    spec.consts.push_back(const_int("WIN_BLOCKS", blocks(radius)));
    spec.consts.push_back(const_int("TRAJ_WIN_BLOCKS", blocks(info.refine)));
    // Rounds of eight lanes that read the covering blocks' fields.
    const uint32_t cover = grid ? Kernel::cover(info) : 1;
    spec.consts.push_back(const_int("COVER_ROUNDS", static_cast<int64_t>((cover * cover + 7) / 8)));
    spec.consts.push_back(const_int("DCT_LITERAL_BASIS", 1));
  }
  spec.includes = {kernels::kPixelSource,
                   kernels::kFrameAccessSource,
                   kernels::kDistanceSource,
                   kGroupSource,
                   kPlaneOpsSource,
                   dct8_basis_source(),
                   windows ? kDct8LiteralBasisSource : kDct8SharedBasisSource,
                   kDct8Source,
                   kTransformsSource,
                   kStackLaddersSource};
  if (grid) spec.includes.push_back(kGridSource);
  for (std::string_view aggregate : aggregate_sources(info.layout)) {
    spec.includes.push_back(aggregate);
  }
  spec.includes.push_back(kStrengthMapSource);
  if (info.pooled) spec.includes.push_back(kPooledSource);
  for (std::string_view search : search_sources(form, info.warp_uniform)) {
    spec.includes.push_back(search);
  }
  spec.includes.push_back(kAssemblySource);
  if (grid) spec.includes.push_back(kTrajectoryGridSource);
  spec.includes.push_back(scatter_source(form));
  spec.includes.push_back(kFilteringSource);
  spec.body = body();
  return spec;
}

}  // namespace lumivex::core::kernels::collab::fused
