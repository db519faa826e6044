// The tile shape's body of the four fused window kernels: the single window
// (nlm_fused_single_window, and _ref) and the pair window
// (nlm_fused_pair_accumulate_window, and _ref). PAIR (bool) picks the family,
// USE_REFERENCE (bool) the buffer the patch distances are measured on (`input`
// or the guide ring `reference`; the averaged values always come from
// `input`), USE_CONFIDENCE (bool, pair only) the scaling of both pair weights
// by the motion confidence of the pixel's block.
//
// One invocation owns pixel p = (x, y) = (group x BLOCK_X + tx, group y
// BLOCK_Y + ty) of the centre frame (slot frame_t). The block widened by
// PATCH_RADIUS on every side is the tile, TILE_W x TILE_H positions. For each
// offset q of the (2 SEARCH_SPAN + 1)^2 window, rows from the top, left to
// right, the patch distances are summed in two steps that share their partial
// sums, so a pixel costs a column and a row of the patch rather than every
// position of it:
//   columns  tile column c is taken by thread c (and c + THREADS, ... when the
//            block has fewer threads than the tile has columns): it measures
//            the scaled squared distance of each of its TILE_H positions to
//            its candidate (clamped reads of the distance ring) and adds them,
//            top to bottom, into one column sum per block row (the patch
//            height below it), which it writes to a column tile in shared
//            memory. A barrier.
//   rows     each in-frame thread adds the column sums of its patch's
//            2 PATCH_RADIUS + 1 columns, left to right, weighs the distance
//            and adds the weighted candidate to its private sums.
// The column tiles have two halves that alternate from offset to offset, so
// one barrier per offset suffices: an offset's columns are written while the
// previous offset's are still read, and the half an offset writes was last
// read two offsets earlier, before the barrier every thread has passed since.
// A patch distance adds the same terms as a patch walked row by row, in
// another order (columns first), so it may differ from that sum by a few
// units in the last place.
//   single: one column tile, the candidate at +q in slot frame_t, the weight
//           welsch(d, h2_inv_norm, spatial_offset_lut[k]) with k the offset's
//           entry; the zero offset is not visited: the pixel itself
//           enters at the finish, weighed as much as its best match (and
//           never less than a floor), not as a candidate of distance 0.
//   pair:   two column tiles, the candidates at +q in slot frame_fwd and at -q in
//           slot frame_bwd (translated, not mirrored), both weighed with
//           noise_offset, q = (0, 0) included like any other offset, each
//           weight then scaled by its frame's keep_fwd or keep_bwd (0 for a
//           repeat padding the clip's end). A position whose pixel or
//           candidate lies past the frame's edge adds 0 to the column sums,
//           and each patch distance is scaled by the patch's size over the
//           positions counted; a candidate whose own pixel lies past the edge
//           weighs nothing (pair_count_source.hpp, included before the body);
//           a workgroup whose patches all lie inside skips those tests.
// Threads outside the frame never return early: they help fill the tiles and
// pass every barrier, and only skip the sums and the write-out. At the end
// each in-frame thread adds its sums to accum and weight_sum and raises
// max_weight, once per pixel.
//
// Two forms of the window, the same offsets in the same order with the same
// arithmetic, so their results are identical bit for bit (every sum is
// precise and the kernels are built exact: no contraction):
//   Unrolled  one call per offset with q and k as constants, each kept or
//             dropped by the preprocessor on SEARCH_SPAN (the search radius as
//             an int, since GLSL's preprocessor cannot compare unsigned
//             literals), so one text serves every radius up to
//             kFusedMaxSearchRadius; slow to compile (the driver's compiler
//             sees (2S + 1)^2 copies), fastest on a CPU device.
//   Loop      a run-time loop over the offsets; compiles in a fraction of
//             the time.
// Before it runs: the workgroup shape is (BLOCK_X, BLOCK_Y, 1) and the grid
// covers the frame; the slots are slots of the rings; the accumulators were
// cleared for the pass; single: spatial_offset_lut holds WINDOW^2 entries;
// pair with USE_CONFIDENCE: both confidence bindings hold BLOCKS_X x BLOCKS_Y
// values.
//
// The tile shape is DeviceForm::Direct's, a GPU's; the CPU adapter runs the
// lanes shape of fused_window_lanes_source.hpp, the same sums in the same
// order in registers (FusedForm names both choices). The shapes are two
// bodies: they spread the window's work over the invocations differently
// (here an invocation a pixel, the column sums made by the threads that own
// the tile's columns and passed through shared memory behind a barrier an
// offset; there an invocation a column of the block, its sums made in its
// registers and passed between lanes by shuffles), so a body both took would
// keep only what a pixel does once its patch distance is known. That part is
// one text both call (fused_window_shared_source: the weight of the
// distance, the pair's confidence, the additions to the pixel's sums), the
// tile shape for its pixel and the lanes shape for each of its BLOCK_Y
// pixels; each shape's own text measures the distances and holds the sums.
//
// Owns: WindowForm, FusedForm, the tile shape's dialect text, the text both
// shapes share and the writer of a window's offsets. Depends on: helpers.hpp (kPixelSource,
// kFrameAccessSource, kDistanceSource, kWeightSource come first),
// device_form.hpp. Thread safety: texts built once, then read-only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "kernels/common/device_form.hpp"

namespace lumivex::core::kernels::nlmeans {

inline constexpr uint32_t kFusedMaxSearchRadius = 8;

// How a fused window kernel visits the offsets of its search window.
enum class WindowForm : uint8_t { Loop, Unrolled };

// A fused window kernel's form: how it visits its window, and the shape of
// its body for the device: the tile shape of this file (Direct, a GPU's) or
// the lanes shape of fused_window_lanes_source.hpp (FewerReads, the CPU
// adapter's). Every form leaves the same results bit for bit. A window form
// alone names the tile shape, the one every device ran before the lanes.
struct FusedForm {
  WindowForm window = WindowForm::Loop;
  DeviceForm device = DeviceForm::Direct;

  constexpr FusedForm() = default;
  constexpr FusedForm(WindowForm w, DeviceForm d = DeviceForm::Direct) : window(w), device(d) {}
  friend constexpr bool operator==(const FusedForm&, const FusedForm&) = default;
};

// "loop" or "unrolled".
std::string_view to_text(WindowForm form);

// The body text of either form.
std::string_view fused_window_body(WindowForm form);

// What both shapes of the body share: distance_pixel(idx), the pixel vector
// distances are measured on (`reference` with USE_REFERENCE, else `input`),
// and what a pixel does with a candidate once its patch distance is known:
// weigh_candidate (single) or weigh_candidates (pair), the weight, the pair's
// confidence and the additions to the pixel's sums.
std::string_view fused_window_shared_source();

// The window's offsets as a body visits them: for the pair, a workgroup
// whose patches may reach past the frame's edge (pair_group_at_edge) runs
// `loop` with EDGE true (the tests of pair_count_source.hpp), every other one
// `window`, either form, with EDGE false, so the interior runs the window
// without a test and the edge's few groups the loop; a launch over the inner
// groups alone (GROUPS 1) carries only `window`, one over the edge groups
// (GROUPS 2) only `loop`. The single window runs `window`. EDGE in either
// text is replaced by true or false.
std::string pair_edge_split(std::string_view loop, const std::string& window);

// The offsets of the largest window written out, rows from the top, left to
// right, each kept by the preprocessor only within SEARCH_SPAN: `row(qy)`
// before each offset row (nothing when empty), `visit(qx, qy, k)` for each
// offset, k the text of its entry in a window row-major table; the zero
// offset only in the pair's window (the single window leaves it out).
std::string written_out_window(
    const std::function<std::string(int qy)>& row,
    const std::function<std::string(int qx, int qy, const std::string& k)>& visit);

}  // namespace lumivex::core::kernels::nlmeans
