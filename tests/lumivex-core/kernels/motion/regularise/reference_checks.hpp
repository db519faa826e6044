// The comparisons of the motion-field regulariser with its CPU reference
// (regularise_reference.hpp), as the kernel registry lists them beside the
// kernel.
//
// Owns: the list below. Depends on: reference_check.hpp. Thread safety:
// values.
#pragma once

#include <vector>

#include "lumivex-core/kernels/reference_check.hpp"

namespace lumivex::test::kernels::motion::regularise {

std::vector<ReferenceCheck> regularise_checks();

}  // namespace lumivex::test::kernels::motion::regularise
