// The layout of an NL4D stream's collaborative accumulators
// (kernels/collab/aggregate.hpp), chosen once when the stream is built: the
// one the device's forms name (packed or pair) wherever a slot's sums stay
// within 32 bits, else the wide one, which needs a device that adds 64-bit
// buffer words; elsewhere such a stream is refused by name. The bound is the
// worst the stream's motion fields can do, not what a clip does, so the
// choice depends on the call and the frame size only and every frame of a
// stream comes from one layout.
//
// Owns: vector_reach, slot_additions, accumulator_layout. Depends on: the
// stream's parameters, the kernel forms and the aggregation's bound. Thread
// safety: pure functions.
#pragma once

#include <cstdint>
#include <vector>

#include "kernels/collab/aggregate.hpp"
#include "kernels/common/kernel_forms.hpp"
#include "lumivex/error.hpp"
#include "model/nl4d_params.hpp"

namespace lumivex::core::streams::nl4d {

// The largest vector component the stream's fields can hold for a frame
// d = 1 .. 2r frames from its pass's centre (entry d - 1): R (2^(L - 1) + 1)
// from a direct search of radius R on L > 1 levels (R on one), d times that
// plus the refinement radius where the services chain adjacent pairs. The
// regulariser picks among vectors the field holds, their median and zero,
// so it reaches no further.
std::vector<uint32_t> vector_reach(const model::Nl4dParams& params);

// The most additions one pixel of a slot can get while it holds one frame,
// for frames of width x height (kernels::collab::accum_slot_additions).
uint64_t slot_additions(const model::Nl4dParams& params, uint32_t width, uint32_t height);

// The stream's layout: wide where slot_additions x 5 accum_scale passes the
// 32-bit sums' range, whatever `forms` asks; else packed where
// forms.packed_accumulators, else the pair. A wide layout on a device
// without 64-bit buffer atomics is refused with the sums' bound and what
// lowers it.
Result<kernels::collab::AccumLayout> accumulator_layout(const model::Nl4dParams& params,
                                                        uint32_t width, uint32_t height,
                                                        const kernels::KernelForms& forms,
                                                        bool int64_atomics);

}  // namespace lumivex::core::streams::nl4d
