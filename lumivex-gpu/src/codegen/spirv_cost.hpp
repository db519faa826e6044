// What a SPIR-V module costs a driver that loads it, measured as the bounds
// read from its kernel's text are (glsl_bounds.hpp), so the two compare:
// - every type sized (scalars, vectors, matrices, arrays, runtime arrays as
//   0, structs, pointers as 8 bytes), the largest kept; a type of any other
//   kind, or an array whose length is no 32-bit constant, refuses the
//   module, as does a type made of one declared after it;
// - function storage per invocation: every function variable at its type's
//   bytes, along the call tree from "main" with each function counted at
//   every call (the driver inlines every call, so each call site gets its
//   own copy of the callee's variables);
// - calls along that tree, and code: the words of each function's
//   instructions, a value of an array, struct or matrix type made, stored or
//   copied counted at its size in words (the driver takes it apart element
//   by element), along the tree;
// - composite constants: every constant outside functions that is not a
//   scalar, and every null constant and undefined value, at its type's
//   bytes (the driver builds each element of a null constant).
// Time and memory linear in the module's size: sizes in declaration order,
// the call tree walked once per function with a stack of its own (a chain of
// calls as deep as the module is long needs no deep native stack), and a
// function that calls itself refuses the module.
//
// Owns: the measure. Depends on: SPIRV-Tools' parser, spirv_numbers.hpp.
// Thread safety: a pure function.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "lumivex/error.hpp"

namespace lumivex::gpu::codegen::spirv {

struct ModuleCost {
  uint64_t largest_type_bytes = 0;
  uint64_t function_bytes = 0;
  uint64_t calls = 0;
  uint64_t code_words = 0;
  uint64_t constant_bytes = 0;
};

// The module's cost from its compute entry point named "main", or why it
// cannot be measured.
Result<ModuleCost> module_cost(std::span<const std::byte> module);

}  // namespace lumivex::gpu::codegen::spirv
