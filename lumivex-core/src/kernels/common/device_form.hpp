// How a kernel with several forms of one body is built for a device. Every
// form of a kernel leaves the same results bit for bit; a form is one include
// (or set of includes) that gives the shared body the functions it calls,
// chosen by this one value when the kernel's description is made.
//   Direct: as a GPU runs it best: work spread over many threads, pixels a
//     workgroup shares staged in shared memory, eight lanes' reads of
//     neighbouring addresses served as one.
//   FewerReads: for the CPU adapter, where each lane's read is served on its
//     own and costs several arithmetic operations while a shuffle costs one,
//     so a kernel's cost is its reads: values are kept in registers and
//     passed between lanes, and windows of pixels slide instead of being read
//     again for every candidate.
//
// Owns: DeviceForm, its text and its choice per device. Depends on: the GPU
// runtime's device properties. Thread safety: pure functions.
#pragma once

#include <cstdint>
#include <string_view>

#include "lumivex/gpu/client.hpp"

namespace lumivex::core::kernels {

enum class DeviceForm : uint8_t { Direct, FewerReads };

// "direct" or "fewer reads".
inline std::string_view to_text(DeviceForm form) {
  return form == DeviceForm::Direct ? "direct" : "fewer reads";
}

// The form a device runs fastest: fewer reads on the CPU adapter.
inline DeviceForm device_form_for(const gpu::DeviceProps& device) {
  return device.type == gpu::DeviceType::Cpu ? DeviceForm::FewerReads : DeviceForm::Direct;
}

}  // namespace lumivex::core::kernels
