// The pair-window kernels in both forms of their window, at their largest
// compile-time values (four lanes, patch and search radius 8, confidence on,
// a large frame) and at their smallest, for the compile tests of both back
// ends. The written-out window at radius 8 takes glslang seconds and NVRTC
// many more, and CUDA never builds that form, so it compiles to SPIR-V only,
// and once (the guide form); for CUDA it compiles at a small radius.
//
// Owns: the table. Depends on: lumivex_kernels. Thread safety: builds values.
#pragma once

#include <string>
#include <vector>

#include "kernels/nlmeans/nlm_fused_pair_window.hpp"
#include "kernels/nlmeans/nlm_fused_pair_window_ref.hpp"
#include "lumivex/gpu/kernel.hpp"
#include "support/table_kernel.hpp"

namespace lumivex::test::pair {

using test::TableKernel;

inline std::vector<TableKernel> pair_kernels() {
  namespace k = core::kernels::nlmeans;
  using k::WindowForm;
  const k::NlmFusedPairAccumulateWindowInfo largest{4, true, 7680, 4320, 3,   8,
                                                    8, 32,   8,    16,   480, 270};
  const k::NlmFusedPairAccumulateWindowInfo small{2, true, 640, 360, 2, 2, 1, 32, 8, 16, 40, 22};
  const k::NlmFusedPairAccumulateWindowInfo smallest{1, false, 1, 1, 1, 0, 0};
  const k::NlmFusedPairAccumulateWindowRefInfo largest_ref{4, true, 7680, 4320, 3,   8,
                                                           8, 32,   8,    16,   480, 270};
  const k::NlmFusedPairAccumulateWindowRefInfo smallest_ref{1, false, 1, 1, 1, 0, 0};
  std::vector<TableKernel> out;
  out.push_back({"plain, loop, largest", kernel_spec(largest, WindowForm::Loop)});
  out.push_back({"guide, loop, largest", kernel_spec(largest_ref, WindowForm::Loop)});
  out.push_back(
      {"guide, unrolled, largest", kernel_spec(largest_ref, WindowForm::Unrolled), 0, true, false});
  out.push_back({"plain, unrolled, small", kernel_spec(small, WindowForm::Unrolled)});
  for (WindowForm form : {WindowForm::Loop, WindowForm::Unrolled}) {
    const std::string f(to_text(form));
    out.push_back({"plain, " + f + ", smallest", kernel_spec(smallest, form)});
    out.push_back({"guide, " + f + ", smallest", kernel_spec(smallest_ref, form)});
  }
  return out;
}

}  // namespace lumivex::test::pair
