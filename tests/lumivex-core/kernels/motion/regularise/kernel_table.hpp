// The test kernel of the regulariser's device functions, for the compile
// tests of both back ends (the regulariser itself is the kernel registry's).
//
// Owns: the table and the device-function test kernel. Depends on:
// lumivex_kernels. Thread safety: builds values.
#pragma once

#include <vector>

#include "lumivex/gpu/kernel.hpp"
#include "support/table_kernel.hpp"

namespace lumivex::test::kernels::motion::regularise {

// Runs the regulariser's device functions over a table of cases:
//   cases    int, read     [9 x count]  n, then 8 values for median_of
//   results  int, written  [9 x count]  the median, then the 8 values after
//   coords   int, read     [3 x count2] v, n, and a value for abs_i32
//   mapped   int, written  [2 x count2] clamp_coord(v, n), abs_i32(value)
// One invocation per case of each table (count and count2 are scalars).
gpu::KernelSpec regularise_functions_kernel();

std::vector<TableKernel> kernel_table();

}  // namespace lumivex::test::kernels::motion::regularise
