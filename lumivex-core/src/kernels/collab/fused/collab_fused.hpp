// collab_fused: one collaborative pass of an NL4D stream over the centre
// frame of its window. Every reference patch (8x8, on a 4-pixel grid whose
// last column and row end flush with the frame) is handled by one aligned
// group of eight lanes, which finds its nearest patches in the centre frame,
// follows the best of them along the motion field through the neighbour
// frames (grid form), transforms the group (2-D DCT, Haar along the group),
// hard-thresholds it against the local noise level, transforms it back and
// adds the Kaiser-windowed, weighted patches into the fixed-point
// accumulators of their own frames.
//
// Owns: CollabFusedInfo, CollabFusedArgs, the kernel CollabFused (kernel.hpp)
// and its launch geometry. Depends on: the GPU runtime's kernel descriptions,
// the collaborative device functions and the NL-means frame helpers. Thread
// safety: records and descriptions are values.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "kernels/collab/aggregate.hpp"
#include "kernels/common/device_form.hpp"
#include "kernels/common/kernel.hpp"
#include "kernels/common/launch_shape.hpp"
#include "lumivex/gpu/kernel.hpp"

namespace lumivex::core::kernels::collab::fused {

struct CollabFused;

// Every pass of a stream uses one record, so a stream compiles one kernel.
// Filled by name; every field but k_max has no default, so a fill that
// leaves one out fails the build (-Wmissing-field-initializers).
struct CollabFusedInfo {
  using Kernel = CollabFused;

  uint64_t n;               // lanes per ring pixel vector; equals stored_ch
  bool warp_uniform;        // counted search loops (CUDA) or branching ones (Vulkan)
  uint32_t radius;          // temporal radius r: 2r neighbour frames
  uint32_t grid_frames;     // frames per grid group: 1 (r = 0), 2 (r = 1), 4 (r >= 2)
  uint32_t refine;          // half-width of the trajectory search window
  uint32_t mv_stride;       // int elements between consecutive vector fields
  uint32_t conf_stride;     // float elements between consecutive confidence fields
  uint32_t blk_step;        // pixels between motion blocks
  uint32_t blksize;         // motion block side
  uint32_t blocks_x;        // motion blocks per row
  uint32_t blocks_y;        // motion block rows
  uint32_t width;           // frame width, 8 .. 8199
  uint32_t height;          // frame height, 8 .. 8199
  uint32_t channels;        // real channels: 1, 2 or 3
  uint32_t k_max = 8;       // largest group; always 8
  uint32_t stored_ch;       // floats stored per pixel: 1, 2 or 4
  uint32_t spatial_radius;  // half-width of the spatial search, 1 .. 16
  uint32_t refs_x;          // reference patches per row: ceil((width - 8) / 4) + 1
  uint32_t map_cols;        // strength-map cells per row: 2 ceil(width / 16)
  uint32_t map_rows;        // strength-map rows: 2 ceil(height / 16)
  bool pooled;              // pooled threshold instead of the plain one
  // The accumulators' layout (kernels/collab/aggregate.hpp): pair, packed
  // (channel 0's value and the weight in one 64-bit word of wsum, one atomic
  // add where the pair takes two) or wide (64-bit sums, for streams whose
  // sums can pass 32 bits); the last two for devices with 64-bit buffer
  // atomics.
  AccumLayout layout;

  friend bool operator==(const CollabFusedInfo&, const CollabFusedInfo&) = default;
};

// How the kernel is built for a device (kernels/common/device_form.hpp);
// both forms leave the same sums, bit for bit.
//   Direct: as a GPU runs it best: every candidate's columns read from the
//     ring, the DCT basis in shared memory behind one barrier.
//   FewerReads: for the CPU adapter, where each lane's read is served on its
//     own and costs tens of arithmetic operations while a shuffle costs one:
//     the searches take candidates from register windows, windows of pixels
//     that the group's lanes hold (a read per lane per window row instead of
//     eight per candidate), the DCT multiplies by its basis as literals
//     (no shared memory, no barrier), and the members are scattered by a
//     run-time loop (one copy of the atomic adds, which that device's
//     compiler makes large). Only with warp_uniform clear.
using kernels::DeviceForm;

// What the strength map scales (the run-time scalar map_mode).
enum class MapMode : uint32_t {
  Uniform = 0,        // nothing: every factor 1
  LevelAndClass = 1,  // the first channel's noise-curve level
  ChromaFlat = 2,     // the threshold multiplier
};

// The noise curve's level that scales a patch's threshold, after the map's
// factor, is clamped into [kCurveLevelLow, kCurveLevelHigh]: a curve that is
// read far from where it was measured moves a threshold at most this far.
inline constexpr float kCurveLevelLow = 0.33f;
inline constexpr float kCurveLevelHigh = 3.0f;

// Geometry that follows the frame size.
uint32_t refs_x_for(uint32_t width);        // ceil((width - 8) / 4) + 1
uint32_t refs_y_for(uint32_t height);       // ceil((height - 8) / 4) + 1
uint32_t map_cells_for(uint32_t side);      // 2 ceil(side / 16)
uint32_t grid_frames_for(uint32_t radius);  // 1, 2, 4
// Workgroups of 64 (eight reference columns each) by reference rows.
inline constexpr gpu::GroupDims kCollabFusedGroup{.x = 64, .y = 1, .z = 1};
gpu::LaunchGrid launch_grid(const CollabFusedInfo& info);

// The kernel's entry name, "collab_fused_n_" and n; the kernel type's full
// name, distinct for the two runtimes; its arrays are indexed with 32-bit
// unsigned integers.
std::string entry_name(uint64_t n);
std::string name(gpu::Backend backend);
inline constexpr uint32_t kAddressBits = 32;

struct CollabFusedArgs {
  gpu::BufferView ring, mv_field, confidence, neighbour_slots, sigma, noise_curve, strength_map,
      dct_profile, kaiser, accum, wsum, group_weight;
  Scalar<uint32_t> centre_slot;
  Scalar<float> c_min;
  Scalar<float> lambda_ht;
  Scalar<uint32_t> curve_valid;
  Scalar<uint32_t> map_mode;
  Scalar<float> weight_scale;
  Scalar<float> accum_scale;
  Scalar<float> pool_ratio;
};

// The kernel. Its record's text lists the arrays ("own buffer": none shares
// another's) and the scalars ("run-time") after the compile-time values; for
// diagnostics only, no key or cache reads it.
struct CollabFused {
  using Args = CollabFusedArgs;
  using Form = DeviceForm;
  static constexpr std::string_view kName = "collab_fused";

  // The group follows the motion field (the grid form).
  static bool grid_form(const CollabFusedInfo& info) {
    return info.grid_frames >= 2 && info.k_max == 8;
  }
  // Motion blocks a patch overlaps per axis; zero for a record without a
  // block step: the table and the text of a record the description refuses
  // are still written, and must not divide by the missing step.
  static uint32_t cover(const CollabFusedInfo& info) {
    return info.blk_step == 0 ? 0 : ceil_div(info.blksize, info.blk_step);
  }

  // r = radius, P = width x height; PIX is a vector of n float lanes; V =
  // the accum entries of a pixel, stored_ch (pair, wide) or stored_ch - 1
  // (packed).
  static void table(auto& t, auto& info) {
    using A = CollabFusedArgs;
    using gpu::Access;
    using gpu::ElemType;
    const ElemType pix = pixel_elem_of(info.n);
    const bool grid = grid_form(info);
    const uint64_t slots = 2 * uint64_t{info.radius} + 1;
    const uint64_t pixels = uint64_t{info.width} * info.height;
    const uint64_t neighbours = std::max<uint64_t>(1, 2 * uint64_t{info.radius});
    const uint32_t values = accum_values(info.stored_ch, info.layout);
    t.record("CollabFusedInfo", true);
    t.field("n", info.n, as_int("LANES"));
    t.flag("warp_uniform", info.warp_uniform, as_int("WARP_UNIFORM"));
    t.field("radius", info.radius, as_uint("RADIUS"));
    t.field("grid_frames", info.grid_frames, as_int("GRID_FRAMES"));
    t.field("refine", info.refine, as_uint("REFINE"));
    t.field("mv_stride", info.mv_stride, as_uint("MV_STRIDE"));
    t.field("conf_stride", info.conf_stride, as_uint("CONF_STRIDE"));
    t.field("blk_step", info.blk_step, as_uint("BLK_STEP"));
    t.field("blksize", info.blksize, as_uint("BLKSIZE"));
    t.field("blocks_x", info.blocks_x, as_uint("BLOCKS_X"));
    t.field("blocks_y", info.blocks_y, as_uint("BLOCKS_Y"));
    t.field("width", info.width, as_uint("WIDTH"));
    t.field("height", info.height, as_uint("HEIGHT"));
    t.field("channels", info.channels, as_int("CHANNELS"));
    t.field("k_max", info.k_max, as_uint("K_MAX"));
    t.field("stored_ch", info.stored_ch, as_uint("STORED_CH"));
    t.field("spatial_radius", info.spatial_radius, as_uint("SPATIAL_RADIUS"));
    t.field("refs_x", info.refs_x, as_uint("REFS_X"));
    t.field("map_cols", info.map_cols, as_uint("MAP_COLS"));
    t.field("map_rows", info.map_rows, as_uint("MAP_ROWS"));
    t.flag("pooled", info.pooled, as_int("POOLED"));
    t.field("layout", info.layout, as_int("ACCUM_LAYOUT"));
    t.derived(as_uint("REFS_Y"), refs_y_for(info.height), "reference patch rows");
    t.derived(as_uint("ACCUM_VALUES"), values, "V, accum entries of a pixel");
    t.derived(as_uint("PIXELS"), info.width * info.height, "P, pixels of one frame");
    t.derived(as_int("GRID_FORM"), grid ? 1 : 0, "1: the group follows the motion field");
    t.derived(as_int("COVER"), grid ? cover(info) : 1, "motion blocks a patch overlaps per axis");
    t.buffer("ring", pix, Access::ReadOnly, &A::ring,
             "PIX [(2r+1) x P]: the frame ring, slot s from s x P",
             Extent{.elements = slots * pixels, .bytes = 4 * info.n});
    t.buffer("mv_field", ElemType::Int, Access::ReadOnly, &A::mv_field,
             "int [max(1, 2r x mv_stride)]: (x, y) per block per neighbour",
             Extent{.elements = grid ? neighbours * info.mv_stride : 1});
    t.buffer("confidence", ElemType::Float, Access::ReadOnly, &A::confidence,
             "float [max(1, 2r x conf_stride)]: per block per neighbour",
             Extent{.elements = grid ? neighbours * info.conf_stride : 1});
    t.buffer("neighbour_slots", ElemType::Uint, Access::ReadOnly, &A::neighbour_slots,
             "uint [max(1, 2r)]: ring slot of each neighbour frame",
             Extent{.elements = neighbours});
    t.buffer("sigma", ElemType::Float, Access::ReadOnly, &A::sigma,
             "float [stored_ch]: noise sigma per channel", Extent{.elements = info.stored_ch});
    t.buffer("noise_curve", ElemType::Float, Access::ReadOnly, &A::noise_curve,
             "float [16]: noise level over brightness (when curve_valid)", Extent{.elements = 16});
    t.buffer("strength_map", ElemType::Float, Access::ReadOnly, &A::strength_map,
             "float [map_cols x map_rows]: strength factor per 8x8 cell",
             Extent{.elements = uint64_t{info.map_cols} * info.map_rows});
    t.buffer("dct_profile", ElemType::Float, Access::ReadOnly, &A::dct_profile,
             "float [8]: DCT noise profile", Extent{.elements = 8});
    t.buffer("kaiser", ElemType::Float, Access::ReadOnly, &A::kaiser,
             "float [8]: aggregation window", Extent{.elements = 8});
    t.buffer("accum", accum_elem(info.layout), Access::ReadWrite, &A::accum,
             "int [(2r+1) x P x V]: fixed-point values, added (packed: channels 1 ..; wide: "
             "uint64_t)",
             Extent{.elements = slots * pixels * values, .bytes = accum_entry_bytes(info.layout)});
    t.buffer("wsum", wsum_elem(info.layout), Access::ReadWrite, &A::wsum,
             "int [(2r+1) x P]: fixed-point weights, added (packed: uint64_t, the weight in "
             "bits 0 .. 31, channel 0's value in 32 .. 63; wide: uint64_t)",
             Extent{.elements = slots * pixels, .bytes = wsum_entry_bytes(info.layout)});
    t.buffer("group_weight", ElemType::Float, Access::WriteOnly, &A::group_weight,
             "float [refs_x x refs_y]: one weight per reference patch",
             Extent{.elements = uint64_t{info.refs_x} * refs_y_for(info.height)});
    t.scalar("centre_slot", &A::centre_slot, "ring slot of the pass's centre frame");
    t.scalar("c_min", &A::c_min, "confidence a block's vector needs to be followed");
    t.scalar("lambda_ht", &A::lambda_ht, "hard-threshold multiplier");
    t.scalar("curve_valid", &A::curve_valid, "1: noise_curve holds a measured curve");
    t.scalar("map_mode", &A::map_mode, "what the strength map scales (MapMode)");
    t.scalar("weight_scale", &A::weight_scale, "multiplier of every group weight");
    t.scalar("accum_scale", &A::accum_scale, "fixed-point scale of accum and wsum");
    t.scalar("pool_ratio", &A::pool_ratio,
             "pooled threshold's neighbour weight (read when pooled)");
  }
  // Refuses records that break the kernel's invariants (lane counts, frame
  // sizes a packed position cannot hold, geometry that does not follow the
  // frame, motion fields their strides cannot hold, indices past 32 bits).
  // The fewer-reads form with warp_uniform is refused too.
  static gpu::GpuResult<gpu::KernelSpec> describe(const CollabFusedInfo& info, DeviceForm form);
  // One pass on the record's launch grid.
  static gpu::LaunchGrid grid(const CollabFusedInfo& info) { return launch_grid(info); }
  // A centre slot outside the ring is refused (the views, by the table).
  static gpu::GpuResult<void> check(const CollabFusedInfo& info, const CollabFusedArgs& args);
  // A fault to compile or queue names the kernel type of the runtime.
  static std::string fault_context(gpu::Backend backend) { return name(backend); }
};

}  // namespace lumivex::core::kernels::collab::fused
