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
// Owns: CollabFusedInfo, its kernel description, its launch geometry and its
// launches. Depends on: the GPU runtime's client and kernel descriptions, the
// collaborative device functions and the NL-means frame helpers. Thread
// safety: records and descriptions are values; a launch uses the caller's
// client, which one thread uses at a time.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "kernels/common/device_form.hpp"
#include "kernels/common/record_table.hpp"
#include "lumivex/gpu/client.hpp"
#include "lumivex/gpu/kernel.hpp"

namespace lumivex::core::kernels::collab::fused {

// The argument record's compile-time part, in its printed order: the vector
// width, warp_uniform, the eighteen u32 values, pooled. Every pass of a stream
// uses one record, so a stream compiles one kernel.
struct CollabFusedInfo {
  uint64_t n = 1;               // lanes per ring pixel vector; equals stored_ch
  bool warp_uniform = false;    // counted search loops (CUDA) or branching ones (Vulkan)
  uint32_t radius = 0;          // temporal radius r: 2r neighbour frames
  uint32_t grid_frames = 1;     // frames per grid group: 1 (r = 0), 2 (r = 1), 4 (r >= 2)
  uint32_t refine = 0;          // half-width of the trajectory search window
  uint32_t mv_stride = 0;       // int elements between consecutive vector fields
  uint32_t conf_stride = 0;     // float elements between consecutive confidence fields
  uint32_t blk_step = 1;        // pixels between motion blocks
  uint32_t blksize = 1;         // motion block side
  uint32_t blocks_x = 1;        // motion blocks per row
  uint32_t blocks_y = 1;        // motion block rows
  uint32_t width = 8;           // frame width, 8 .. 8199
  uint32_t height = 8;          // frame height, 8 .. 8199
  uint32_t channels = 1;        // real channels: 1, 2 or 3
  uint32_t k_max = 8;           // largest group; always 8
  uint32_t stored_ch = 1;       // floats stored per pixel: 1, 2 or 4
  uint32_t spatial_radius = 1;  // half-width of the spatial search, 1 .. 16
  uint32_t refs_x = 1;          // reference patches per row: ceil((width - 8) / 4) + 1
  uint32_t map_cols = 2;        // strength-map cells per row: 2 ceil(width / 16)
  uint32_t map_rows = 2;        // strength-map rows: 2 ceil(height / 16)
  bool pooled = false;          // pooled threshold instead of the plain one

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
using kernels::device_form_for;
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
inline constexpr gpu::GroupDims kCollabFusedGroup{64, 1, 1};
gpu::LaunchGrid launch_grid(const CollabFusedInfo& info);

// The kernel's entry name, "collab_fused_n_" and n; the kernel type's full
// name, distinct for the two runtimes; its arrays are indexed with 32-bit
// unsigned integers.
std::string entry_name(uint64_t n);
std::string name(gpu::Backend backend);
inline constexpr uint32_t kAddressBits = 32;

// Everything a launch binds and passes, the buffers then the run-time
// scalars, each filled by name; the record's table (collab_fused.cpp) gives
// each one's place, type, access and shape.
struct CollabFusedArgs {
  gpu::BufferView ring, mv_field, confidence, neighbour_slots, sigma, noise_curve, strength_map,
      dct_profile, kaiser, accum, wsum, group_weight;
  uint32_t centre_slot = 0;
  float c_min = 0.0f;
  float lambda_ht = 0.0f;
  uint32_t curve_valid = 0;
  uint32_t map_mode = 0;
  float weight_scale = 1.0f;
  float accum_scale = 1.0f;
  float pool_ratio = 0.0f;
};

// The record's table: n, the 20 compile-time values, the constants derived
// from them, the 12 arrays and the 8 run-time scalars.
RecordTable<CollabFusedArgs> record_table(const CollabFusedInfo& info);

// The record's 41 fields as text, in the record's order: n, the 20
// compile-time values, the 12 arrays ("own buffer": none shares another's)
// and the 8 run-time scalars ("run-time"). For diagnostics only; no key or
// cache reads it.
std::string debug_text(const CollabFusedInfo& info);

// Refuses records that break the kernel's invariants (lane counts, frame
// sizes a packed position cannot hold, geometry that does not follow the
// frame, motion fields their strides cannot hold, indices past 32 bits).
// The fewer-reads form with warp_uniform is refused too.
gpu::GpuResult<gpu::KernelSpec> kernel_spec(const CollabFusedInfo& info,
                                            DeviceForm form = DeviceForm::Direct);

// Queues one pass on the record's launch grid. Refuses views shorter than
// the geometry indexes and a centre slot outside the ring; a failure to
// compile or queue is returned, never swallowed.
gpu::GpuResult<void> launch(gpu::GpuClient& client, const CollabFusedInfo& info,
                            const CollabFusedArgs& args, DeviceForm form = DeviceForm::Direct);

// The views and scalars of a launch in the table's order, for a caller that
// queues the kernel itself (a test's taller grid); `args` must outlive the
// result.
Binder<CollabFusedArgs> bind(const CollabFusedInfo& info, const CollabFusedArgs& args);

}  // namespace lumivex::core::kernels::collab::fused
