// The separable NL-means kernels at their largest compile-time values (and
// their smallest), for the offline compile tests of both back ends.
//
// Owns: test data only. Depends on: the separable kernel descriptions. Thread
// safety: a pure function.
#pragma once

#include <string>
#include <vector>

#include "lumivex/gpu/kernel.hpp"

namespace lumivex::test::separable {

struct TableKernel {
  std::string label;
  gpu::GpuResult<gpu::KernelSpec> spec;
  uint32_t alias_mask = 0;
};

std::vector<TableKernel> kernel_table();

}  // namespace lumivex::test::separable
