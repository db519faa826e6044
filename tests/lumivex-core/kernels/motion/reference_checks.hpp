// The comparisons of the motion kernels with their CPU references
// (reference.hpp), as the kernel registry lists them beside each kernel.
//
// Owns: the lists below. Depends on: reference_check.hpp. Thread safety:
// values.
#pragma once

#include <vector>

#include "lumivex-core/kernels/reference_check.hpp"

namespace lumivex::test::kernels::motion {

std::vector<ReferenceCheck> extract_luma_checks();
std::vector<ReferenceCheck> downscale_checks();
std::vector<ReferenceCheck> warp_checks();
std::vector<ReferenceCheck> pair_zero_checks();
std::vector<ReferenceCheck> chain_compose_checks();
std::vector<ReferenceCheck> block_match_coarse_checks();
std::vector<ReferenceCheck> block_match_fine_checks();

}  // namespace lumivex::test::kernels::motion
