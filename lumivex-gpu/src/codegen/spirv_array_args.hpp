// Private arrays passed to a function by their own variable, in SPIR-V that
// glslang made at optimisation level zero. GLSL's `inout` is copy-in,
// copy-out, and glslang spells every call that way: a temporary of the
// caller's, the whole array loaded from the argument and stored into it, the
// call, and the whole array loaded back and stored over the argument. A
// driver that derives its pipeline from the module must optimise those
// copies away again at every creation (Mesa's NIR on the CPU adapter, where
// they were two thirds of the instructions of the largest kernel as it came
// out of spirv_to_nir, and half of its pipeline's creation). The dialect's
// by-reference arrays (ARRAY_PARAM) are references on CUDA and never name one
// variable twice in a call, so handing the callee the caller's own array is
// the same program; this pass does that where the module shows the copies
// and nothing between them that could tell the two apart.
//
// Owns: the rewrite. Depends on: SPIRV-Tools' binary parser (for which
// operands are ids). Thread safety: a pure function.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace lumivex::gpu::codegen {

struct ArraysInPlace {
  std::vector<uint32_t> words;  // the module, rewritten where it could be
  size_t calls_rewritten = 0;   // arguments that lost their two copies
};

// A call's argument is rewritten when all of this holds: the argument is a
// Function variable of pointer-to-array or pointer-to-struct type, without
// an initialiser or a decoration, used only by one store before the call,
// the call and one load after it (and named by OpName); the store's value is
// a whole load of a Function variable or parameter of the same type (the
// source) used by nothing else; the load after the call feeds only a store
// back into that source; all five instructions lie in one block; and nothing
// else between the source's load and the store back names the source or a
// pointer into it (no second argument of it, no element of it, no other
// call's copies of it, no pointer made from it earlier, through access
// chains, copies, selects, phis or calls, whichever instruction made it;
// and none of those pointers is stored to memory anywhere, whence it could
// come back under an id the pass cannot follow).
// Then the call takes the source, and the two copies, their values and the
// temporary (with its name) are gone. A module the parser cannot read, or one
// with nothing to rewrite, comes back unchanged.
ArraysInPlace pass_arrays_in_place(std::span<const uint32_t> module);

}  // namespace lumivex::gpu::codegen
