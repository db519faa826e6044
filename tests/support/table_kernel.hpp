// A row of a kernel table for the offline compile tests: a label for the
// failure trace, a kernel description (or the record's refusal), the aliasing
// the kernel is compiled with, and the back ends that compile it (a form a
// back end never builds, or one too slow to compile twice, is left out).
//
// Owns: TableKernel. Depends on: the GPU runtime's kernel descriptions only.
// Thread safety: a value type.
#pragma once

#include <cstdint>
#include <string>

#include "lumivex/gpu/kernel.hpp"

namespace lumivex::test {

struct TableKernel {
  std::string label;
  gpu::GpuResult<gpu::KernelSpec> spec;
  uint32_t alias_mask = 0;  // bit i: binding i may alias another binding
  bool for_spirv = true;
  bool for_cuda = true;
};

}  // namespace lumivex::test
