// What a kernel's module may cost, read from its generated GLSL after the
// preprocessor. A module from the kernel cache that costs more than the text
// of its kernel can make is not the kernel's, and is refused before a driver
// sees it (spirv_interface.hpp): its interface may be the kernel's exactly
// while an unused null constant of a few million floats, a function-local
// array of 2^26 floats or a call tree of a million calls makes every run
// grow to gigabytes and tens of seconds (the CPU adapter's driver builds
// every constant, gives each invocation its own copy of its variables, and
// inlines every call).
//
// Each bound follows what glslang makes of the text (unoptimised, then with
// private arrays handed to functions in place), measured the way
// spirv_cost.hpp measures the module, so that every registry kernel's own
// module is at or below it and the bound is within twice the module's own
// cost (`every registry kernel's module against its bounds`,
// tests/support/spirv_check.hpp, holds both):
// - the largest type: every array, struct, block and built-in type the text
//   declares or names, at least a vec4;
// - function storage, along the call tree with each function counted at
//   every call: each function's local variables, one copy of every argument
//   that is not an array at each call (glslang copies arguments into
//   variables of the callee's parameter types), a variable for each `?:`
//   (up to a vec4) and one of the return type for each `return`;
// - calls, along the call tree: one per call written, as glslang makes one
//   OpFunctionCall for each;
// - code: 3.5 words of SPIR-V per token of each function's definition, along
//   the call tree (the registry's kernels compile to 2.0 to 3.0);
// - composite constants: gl_WorkGroupSize's three words and each distinct
//   constructor of a vector, matrix, array or struct from constants.
// Shared arrays count in the largest type only: they are workgroup storage,
// which the interface check holds to the description exactly.
//
// A type the reader cannot size (a declaration whose type is none of GLSL's
// scalars, vectors, matrices or the text's own structs and blocks) is an
// error naming it, never a bound of 0: the kernel's own module would be
// refused on every load.
//
// Owns: the reading. Depends on: error.hpp. Thread safety: a pure function.
#pragma once

#include <cstdint>
#include <string_view>

#include "lumivex/error.hpp"

namespace lumivex::gpu::codegen {

struct ModuleBounds {
  uint64_t largest_type_bytes = 0;
  uint64_t function_bytes = 0;  // per invocation, along the call tree
  uint64_t calls = 0;           // along the call tree
  uint64_t code_words = 0;      // along the call tree
  uint64_t constant_bytes = 0;  // composite constants
};

// Reads preprocessed GLSL (no macros, no #if left; directives such as
// #version and #extension are skipped). Fails on a type it cannot size, a
// text without `main`, or a function that calls itself.
Result<ModuleBounds> glsl_module_bounds(std::string_view preprocessed);

}  // namespace lumivex::gpu::codegen
