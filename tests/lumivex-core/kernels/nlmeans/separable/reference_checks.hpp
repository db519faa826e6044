// The comparisons of the separable NL-means kernels with their CPU
// references (reference.hpp), as the kernel registry lists them beside each
// kernel.
//
// Owns: the lists below. Depends on: reference_check.hpp. Thread safety:
// values.
#pragma once

#include <vector>

#include "lumivex-core/kernels/reference_check.hpp"

namespace lumivex::test::kernels::nlmeans::separable {

std::vector<ReferenceCheck> distance_checks();
std::vector<ReferenceCheck> distance_pair_checks();
std::vector<ReferenceCheck> horizontal_sum_checks();
std::vector<ReferenceCheck> horizontal_sum_pair_checks();
std::vector<ReferenceCheck> vertical_weight_checks();
std::vector<ReferenceCheck> vweight_pair_accumulate_checks();

}  // namespace lumivex::test::kernels::nlmeans::separable
