// Every kernel of the registry compiles for CUDA with NVRTC, with its entry
// point in the PTX (a form CUDA never builds is left out); so does every
// kernel of the sets an NL4D stream builds on the CUDA accelerator (counted
// search loops).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lumivex-core/kernels/nl4d_kernel_sets.hpp"
#include "lumivex-core/kernels/registry.hpp"
#include "support/ptx_check.hpp"
#include "support/table_kernel.hpp"

namespace lumivex::test::kernels {
namespace {

TEST(KernelRegistryCuda, EveryKernelCompilesToPtx) {
  std::vector<KernelRecord> described;
  for (KernelEntry& e : kernel_registry()) {
    for (KernelRecord& r : e.records) {
      if (!r.refusal) described.push_back(std::move(r));
    }
  }
  test::expect_every_kernel_compiles_to_ptx(described);
}

TEST(KernelRegistryCuda, EveryKernelOfAnNl4dStreamCompilesToPtx) {
  std::vector<test::TableKernel> table;
  for (Nl4dKernelSet& set : nl4d_kernel_sets()) {
    if (!set.counted) continue;
    ASSERT_TRUE(set.specs) << set.specs.error().chain();
    for (gpu::KernelSpec& spec : *set.specs) {
      table.push_back({set.label + ", " + spec.name, std::move(spec)});
    }
  }
  ASSERT_FALSE(table.empty());
  test::expect_every_kernel_compiles_to_ptx(table);
}

}  // namespace
}  // namespace lumivex::test::kernels
