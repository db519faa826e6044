/*
 * Turns a single-window record into the shared window fields and hands them to the common
 * fused-window functions for the memory size and the kernel description.
 */
#include "kernels/nlmeans/nlm_fused_single_window.hpp"

#include <string>
#include <string_view>

#include "kernels/common/launch_shape.hpp"

namespace lumivex::core::kernels::nlmeans {

uint64_t shared_bytes(const NlmFusedSingleWindowInfo& info) {
  return fused_window_shared_bytes(detail::fields_of(info), false);
}

namespace detail {

FusedWindowFields fields_of(const NlmFusedSingleWindowInfo& i) { return window_fields_of(i); }

}  // namespace detail

gpu::GpuResult<gpu::KernelSpec> NlmFusedSingleWindow::describe(const NlmFusedSingleWindowInfo& info,
                                                               FusedForm form) {
  // use_reference acts twice here: name() picks the kernel's name from it, and the builder
  // receives it as its own argument.
  return fused_window_spec(name(info), detail::fields_of(info), std::nullopt, info.use_reference,
                           form);
}

}  // namespace lumivex::core::kernels::nlmeans
