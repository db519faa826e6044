// The fused window kernels' body in the shape the CPU adapter runs fastest
// (DeviceForm::FewerReads): the same sums as fused_window_source.hpp's tile
// shape, in the same order, so its results are those of the tile shape bit
// for bit, with no shared memory and no barrier, each lane's work arithmetic
// on values it holds.
//
// A workgroup is BLOCK_X invocations in aligned groups of eight lanes
// (local_unit() and lane8(), kernel.hpp's eight-lane subgroups) and still
// covers a BLOCK_X x BLOCK_Y block, so the launch grid is the tile shape's.
// Invocation u of the workgroup owns the column x = group x BLOCK_X + u of the
// block, all its BLOCK_Y rows. Lane j of a group of eight whose first column
// is x0 holds in registers:
//   centre   tile column x0 - P + j + 8m (m < COL_SETS, the group's eight
//            columns widened by the patch margin), each of its TILE_H rows,
//            read once;
//   window   candidate column x0 - P - S + j + 8m (m < WIN_SETS, widened by
//            the search span too), TILE_H rows: the rows the tile's rows are
//            compared with at the current offset row qy. Going from one
//            offset row to the next, the rows move up one and one new row is
//            read (the pair's backward window, compared at p - q, moves
//            down), so a lane reads each candidate pixel of its columns once
//            for the whole window.
// For an offset q = (qx, qy) a lane takes the candidate of each of its tile
// columns from the lane and set that hold column + qx (shuffles within its
// group of eight), measures the distance of each tile position to it, adds
// them top to bottom into one column sum per block row, and then takes its
// patch's 2P + 1 column sums from the lanes that hold them, left to right.
// Those are the tile shape's column and row sums, term for term; the weight
// and the averaged candidate (taken from the window where distances are
// measured on the input) follow as there.
//
// A body of its own, not the tile shape's with other includes: the shapes
// spread the window's work over the invocations differently. What a pixel
// does with a candidate once its distance is known is the text both take
// (fused_window_shared_source, fused_window_source.hpp).
//
// Two forms of the window, as the tile shape's: a run-time loop over the
// offsets, or the offsets written out (unrolled_lanes_offsets), with the
// window's row moves between the offset rows in both.
// Before it runs: the same as the tile shape; the workgroup is (BLOCK_X, 1, 1)
// with BLOCK_X a multiple of 8, and the device runs eight-lane groups.
//
// Owns: the dialect text of the lanes shape. Depends on: helpers.hpp
// (kPixelSource, kFrameAccessSource, kDistanceSource, kWeightSource come
// first) and fused_window_source.hpp (WindowForm). Thread safety: texts built
// once, then read-only.
#pragma once

#include <string_view>

#include "kernels/nlmeans/fused_window_source.hpp"

namespace lumivex::core::kernels::nlmeans {

// The lanes shape's body text in either form of the window.
std::string_view fused_window_lanes_body(WindowForm form);

}  // namespace lumivex::core::kernels::nlmeans
