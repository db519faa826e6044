// The comparisons of the pair-window kernel with its CPU reference
// (pair_reference.hpp), as the kernel registry lists them beside the kernel.
//
// Owns: the list below. Depends on: reference_check.hpp. Thread safety:
// values.
#pragma once

#include <vector>

#include "lumivex-core/kernels/reference_check.hpp"

namespace lumivex::test::kernels::nlmeans::pair_window {

std::vector<ReferenceCheck> pair_window_checks();

}  // namespace lumivex::test::kernels::nlmeans::pair_window
