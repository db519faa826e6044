// The kernel sets NL4D streams compile when they are built, for the cases
// the kernel checks follow across changes: the default preset on a luma
// stream of 640x360 and the largest radii on a fused stream of 1920x1080,
// each with the searches of either accelerator (branching on Vulkan,
// counted on CUDA). The text dump prints every set; the CUDA compile check
// compiles the counted ones with NVRTC.
//
// Owns: Nl4dKernelSet, nl4d_kernel_sets. Depends on: the NL4D stream's
// records (streams/nl4d/records.hpp). Thread safety: builds values on the
// caller's thread.
#pragma once

#include <string>
#include <vector>

#include "lumivex/error.hpp"
#include "lumivex/gpu/kernel.hpp"

namespace lumivex::test::kernels {

struct Nl4dKernelSet {
  std::string label;     // the stream's case
  bool counted = false;  // the searches a CUDA stream builds
  Result<std::vector<gpu::KernelSpec>> specs;
};

std::vector<Nl4dKernelSet> nl4d_kernel_sets();

}  // namespace lumivex::test::kernels
