// Every kernel of the registry compiles for CUDA with NVRTC, with its entry
// point in the PTX (a form CUDA never builds is left out).
#include <gtest/gtest.h>

#include "lumivex-core/kernels/registry.hpp"
#include "support/ptx_check.hpp"

namespace lumivex::test::kernels {
namespace {

TEST(KernelRegistryCuda, EveryKernelCompilesToPtx) {
  std::vector<KernelRecord> described;
  for (KernelEntry& e : kernel_registry()) {
    for (KernelRecord& r : e.records) {
      if (!r.refused) described.push_back(std::move(r));
    }
  }
  test::expect_every_kernel_compiles_to_ptx(described);
}

}  // namespace
}  // namespace lumivex::test::kernels
