// The comparisons of the noise kernels with their CPU references
// (reference.hpp), as the kernel registry lists them beside each kernel.
//
// Owns: the lists below. Depends on: the kernel registry's
// reference_check.hpp. Thread safety: values.
#pragma once

#include <vector>

#include "lumivex-core/kernels/reference_check.hpp"

namespace lumivex::test::analysis::noise {

std::vector<kernels::ReferenceCheck> noise_partial_checks();
std::vector<kernels::ReferenceCheck> noise_reduce_checks();
std::vector<kernels::ReferenceCheck> temporal_noise_stats_checks();
std::vector<kernels::ReferenceCheck> temporal_noise_matched_checks();
std::vector<kernels::ReferenceCheck> temporal_stats_zero_checks();

}  // namespace lumivex::test::analysis::noise
