// The separable NL-means kernels at their largest compile-time values (and
// their smallest), for the offline compile tests of both back ends.
//
// Owns: test data only. Depends on: the separable kernel descriptions. Thread
// safety: a pure function.
#pragma once

#include <vector>

#include "support/table_kernel.hpp"

namespace lumivex::test::separable {

using test::TableKernel;

std::vector<TableKernel> kernel_table();

}  // namespace lumivex::test::separable
