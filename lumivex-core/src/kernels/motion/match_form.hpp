// How the block-matching kernels are built for a device. Both forms leave the
// same vectors, sums and confidences, bit for bit.
//   Direct: one block per workgroup, its pixels staged in shared memory and
//     each thread summing whole candidates, as a GPU runs it best.
//   CandidateRows: for the CPU adapter, where each lane's read is served on
//     its own and costs several arithmetic operations: eight blocks per
//     workgroup, each invocation summing one row of a block's candidates
//     from a window of neighbour pixels that slides along the block's rows
//     (two reads a pixel instead of two a pixel per candidate).
//
// Owns: MatchForm, its text and its choice per device. Depends on: the GPU
// runtime's device properties. Thread safety: pure functions.
#pragma once

#include <cstdint>
#include <string_view>

#include "lumivex/gpu/client.hpp"

namespace lumivex::core::nlmeans::kernels {

enum class MatchForm : uint8_t { Direct, CandidateRows };

// "direct" or "candidate rows".
inline std::string_view to_text(MatchForm form) {
  return form == MatchForm::Direct ? "direct" : "candidate rows";
}

// The form a device runs fastest: candidate rows on the CPU adapter.
inline MatchForm match_form_for(const gpu::DeviceProps& device) {
  return device.type == gpu::DeviceType::Cpu ? MatchForm::CandidateRows : MatchForm::Direct;
}

}  // namespace lumivex::core::nlmeans::kernels
