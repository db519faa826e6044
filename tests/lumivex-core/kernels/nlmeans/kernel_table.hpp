// Every NL-means kernel of this folder's library at its largest compile-time
// values (four lanes, radii at their maxima), and at smaller ones for the
// other lane counts, for the compile tests of both back ends.
//
// Owns: the table. Depends on: lumivex_kernels. Thread safety: builds values.
#pragma once

#include <vector>

#include "support/table_kernel.hpp"

namespace lumivex::test::nlm {

using test::TableKernel;

std::vector<TableKernel> kernel_table();

}  // namespace lumivex::test::nlm
