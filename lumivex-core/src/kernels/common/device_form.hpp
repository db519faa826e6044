// The forms a kernel is built in for a device. Every form of a kernel leaves
// the same results bit for bit; which one a stream builds is decided in one
// place (kernel_forms.hpp).
//   Direct: as a GPU runs it best: work spread over many threads, pixels a
//     workgroup shares staged in shared memory, eight lanes' reads of
//     neighbouring addresses served as one.
//   FewerReads: for the CPU adapter, where each lane's read is served on its
//     own and costs several arithmetic operations while a shuffle costs one,
//     so a kernel's cost is its reads: values are kept in registers and
//     passed between lanes, and windows of pixels slide instead of being read
//     again for every candidate.
// Where the forms differ only in how data reaches the lanes, a kernel has one
// body, and a form is the includes that give it the functions it calls
// (collab_fused, the block matching, the field smoothing). Where the forms
// spread the work over the invocations differently (one invocation a pixel
// and a workgroup's sums through shared memory, against a group of lanes a
// block and its sums by shuffles), a kernel keeps a body a form, and its
// file says why; what such bodies compute (a residual, a score, a record's
// words) is still one include both take.
//
// Owns: DeviceForm and its text. Depends on: nothing. Thread safety: pure
// functions.
#pragma once

#include <cstdint>
#include <string_view>

namespace lumivex::core::kernels {

enum class DeviceForm : uint8_t { Direct, FewerReads };

// "direct" or "fewer reads".
inline std::string_view to_text(DeviceForm form) {
  return form == DeviceForm::Direct ? "direct" : "fewer reads";
}

}  // namespace lumivex::core::kernels
