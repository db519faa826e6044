// Every motion kernel at its largest compile-time values (a 1080p frame,
// blocks of 32, radius 8, four lanes) and at its smallest, for the compile
// tests of both back ends.
//
// Owns: the table. Depends on: lumivex_kernels. Thread safety: builds values.
#pragma once

#include <vector>

#include "support/table_kernel.hpp"

namespace lumivex::test::nlm {

std::vector<test::TableKernel> motion_kernel_table();

}  // namespace lumivex::test::nlm
