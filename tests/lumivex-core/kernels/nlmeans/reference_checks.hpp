// The comparisons of the NL-means kernels, and of the kernels every stream
// launches (copy, accumulator clear, wire unpack and pack), with their CPU
// references (reference.hpp), as the kernel registry lists them beside each
// kernel.
//
// Owns: the lists below. Depends on: reference_check.hpp. Thread safety:
// values.
#pragma once

#include <vector>

#include "lumivex-core/kernels/reference_check.hpp"

namespace lumivex::test::kernels::nlmeans {

std::vector<ReferenceCheck> copy_checks();
std::vector<ReferenceCheck> zero_buffers_checks();
std::vector<ReferenceCheck> unpack_wire_checks();
std::vector<ReferenceCheck> pack_wire_checks();
std::vector<ReferenceCheck> finish_checks();
std::vector<ReferenceCheck> accumulate_checks();
std::vector<ReferenceCheck> bilateral_checks();
std::vector<ReferenceCheck> fused_single_window_checks();

}  // namespace lumivex::test::kernels::nlmeans
