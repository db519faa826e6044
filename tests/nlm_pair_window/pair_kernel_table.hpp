// The pair-window kernels at their largest compile-time values (four lanes,
// patch and search radius 8, confidence on, a large frame) and at their
// smallest, for the compile tests of both back ends.
//
// Owns: the table. Depends on: lumivex_kernels. Thread safety: builds values.
#pragma once

#include <string>
#include <vector>

#include "lumivex/gpu/kernel.hpp"
#include "nlmeans/kernels/nlm_fused_pair_window.hpp"
#include "nlmeans/kernels/nlm_fused_pair_window_ref.hpp"

namespace lumivex::test::pair {

struct Compiled {
  std::string label;
  gpu::GpuResult<gpu::KernelSpec> spec;
  // shaderc takes seconds per search window of radius 8, so the SPIR-V test
  // compiles one form at each end: together they cover every branch.
  bool for_spirv = true;
};

inline std::vector<Compiled> pair_kernels() {
  namespace k = core::nlmeans::kernels;
  const k::NlmFusedPairAccumulateWindowInfo largest{4, true, 7680, 4320, 3,   8,
                                                    8, 32,   8,    16,   480, 270};
  const k::NlmFusedPairAccumulateWindowInfo smallest{1, false, 1, 1, 1, 0, 0};
  const k::NlmFusedPairAccumulateWindowRefInfo largest_ref{4, true, 7680, 4320, 3,   8,
                                                           8, 32,   8,    16,   480, 270};
  const k::NlmFusedPairAccumulateWindowRefInfo smallest_ref{1, false, 1, 1, 1, 0, 0};
  std::vector<Compiled> out;
  out.push_back({"plain, largest", k::kernel_spec(largest), false});
  out.push_back({"plain, smallest", k::kernel_spec(smallest), true});
  out.push_back({"guide, largest", k::kernel_spec(largest_ref), true});
  out.push_back({"guide, smallest", k::kernel_spec(smallest_ref), false});
  return out;
}

}  // namespace lumivex::test::pair
