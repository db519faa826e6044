// How the block-matching kernels (the coarse and fine searches and the
// regulariser's) are built for a device. Both forms leave the same vectors,
// sums and confidences, bit for bit.
//   Direct: a workgroup per block, its pixels staged in shared memory and
//     each thread summing whole candidates, as a GPU runs it best.
//   FewerReads: for the CPU adapter, where each lane's read is served on its
//     own and costs several arithmetic operations, so a kernel's cost is its
//     reads. The searches hold eight blocks a workgroup, each invocation
//     summing one row of a block's candidates from a window of neighbour
//     pixels that slides along the block's rows (two reads a pixel instead of
//     two a pixel per candidate); the regulariser gives each block one
//     invocation, which reads a centre pixel once for all its candidates and
//     sums each distinct vector once.
//
// Owns: MatchForm, its text and its choice per device. Depends on: the GPU
// runtime's device properties. Thread safety: pure functions.
#pragma once

#include <cstdint>
#include <string_view>

#include "lumivex/gpu/client.hpp"

namespace lumivex::core::nlmeans::kernels {

enum class MatchForm : uint8_t { Direct, FewerReads };

// "direct" or "fewer reads".
inline std::string_view to_text(MatchForm form) {
  return form == MatchForm::Direct ? "direct" : "fewer reads";
}

// The form a device runs fastest: fewer reads on the CPU adapter.
inline MatchForm match_form_for(const gpu::DeviceProps& device) {
  return device.type == gpu::DeviceType::Cpu ? MatchForm::FewerReads : MatchForm::Direct;
}

}  // namespace lumivex::core::nlmeans::kernels
