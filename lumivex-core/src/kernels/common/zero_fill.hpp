// The description shared by the kernels that clear one run of a buffer and
// differ only in its element type (nlm_temporal_stats_zero clears floats,
// nlm_mc_pair_zero integers): each keeps its own name and record, whose
// table's fields are these, and builds its description here, so the
// grid-stride loop and its bounds live once.
//
// Owns: zero_fill_spec and zero_fill_fields. Depends on: the GPU runtime's
// kernel descriptions and record_table.hpp. Thread safety: pure functions.
#pragma once

#include <cstdint>
#include <string_view>

#include "kernels/common/record_table.hpp"
#include "lumivex/gpu/kernel.hpp"

namespace lumivex::core::kernels {

// The kernel `name` over one write-only buffer `dst` of `elem` (Float or Int):
// one invocation clears elements i, i + TOTAL_THREADS, ... below LENGTH, i its
// absolute index along x, in workgroups of 256. No shared memory. Before it
// runs: dst holds at least LENGTH elements. The record's table adds the
// constants and the buffer.
gpu::KernelSpec zero_fill_spec(std::string_view name, gpu::ElemType elem);

// The fields of a zero fill's record `info`, after its name: the words to
// clear (info.length), the grid-stride step (info.total_threads), and `dst`
// of `elem`, holding `what`.
template <class Args, class Table, class Info>
void zero_fill_fields(Table& t, Info& info, gpu::ElemType elem, std::string_view what) {
  t.field("length", info.length, as_uint("LENGTH"));
  t.field("total_threads", info.total_threads, as_uint("TOTAL_THREADS"));
  t.buffer("dst", elem, gpu::Access::WriteOnly, &Args::dst, what, Extent{.elements = info.length});
}

}  // namespace lumivex::core::kernels
