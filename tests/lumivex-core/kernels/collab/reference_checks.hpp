// The comparisons of the collaborative filter's kernels with their CPU
// references (reference.hpp; the whole pass's model in fused/), as the
// kernel registry lists them beside each kernel.
//
// Owns: the lists below. Depends on: reference_check.hpp. Thread safety:
// values.
#pragma once

#include <vector>

#include "lumivex-core/kernels/reference_check.hpp"

namespace lumivex::test::kernels::collab {

std::vector<ReferenceCheck> zero_accum_checks();
std::vector<ReferenceCheck> normalise_checks();

namespace fused {
std::vector<ReferenceCheck> collab_fused_checks();
}  // namespace fused

}  // namespace lumivex::test::kernels::collab
