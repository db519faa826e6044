// What a kernel's module may cost, read from its generated GLSL after the
// preprocessor: the arrays the text declares. A module from the kernel cache
// that declares a larger array, or more array storage per invocation, than
// the text of its kernel can make is not the kernel's, and refused before a
// driver sees it (spirv_interface.hpp): its interface may be the kernel's
// exactly while a function-local `float[1 << 26]` makes every run grow to
// gigabytes (the CPU adapter's driver gives each invocation its own copy).
//
// The bounds hold every module glslang makes of the text, with room:
// - every array the text declares (a private array, a parameter, a shared
//   array, a struct's member, a constructor's type) has its length evaluated
//   from the constant expression between its brackets (integers, operators,
//   int() and uint(), and the `const` integers declared before it); brackets
//   that do not evaluate are indexing, not declaring;
// - an element's bytes are its type's: 4 for the scalars, 8, 12 and 16 for
//   the vectors, 8 for 64-bit integers, the sum of the members for a struct
//   the text declares, 16 for anything else;
// - function storage: glslang makes a function variable for each array the
//   text declares and, at each call, a copy for each array argument, which
//   names the array. So each occurrence of an array's (or a struct
//   variable's) name counts the largest array declared under that name,
//   each constructor's array its own bytes: more than the module holds (the
//   pass that hands arrays in place removes most copies), never less.
// `every registry kernel's own module passes its check` is the test that
// keeps these bounds above what glslang makes (tests/support/spirv_check.hpp).
//
// Owns: the reading. Depends on: nothing. Thread safety: a pure function.
#pragma once

#include <cstdint>
#include <string_view>

namespace lumivex::gpu::codegen {

struct ArrayBounds {
  // The bytes of the largest array the text declares (0: none).
  uint64_t largest_array_bytes = 0;
  // The most bytes of function storage holding arrays (or structs) that a
  // module compiled from the text has per invocation.
  uint64_t function_array_bytes = 0;
};

// Reads preprocessed GLSL (no macros, no #if left; directives such as
// #version and #extension are skipped).
ArrayBounds glsl_array_bounds(std::string_view preprocessed);

}  // namespace lumivex::gpu::codegen
