// Pieces of code generation that both back ends share: name checks, scalar
// type names, the text of compile-time values and numbered source.
//
// Internal to lumivex-gpu. Depends on: kernel.hpp. Thread safety: pure
// functions.
#pragma once

#include <string>
#include <string_view>

#include "lumivex/gpu/kernel.hpp"

namespace lumivex::gpu::codegen {

// A C identifier: a letter or '_' followed by letters, digits and '_'.
bool is_identifier(std::string_view s);

// The Compile fault for a description's name that is not an identifier.
GpuFault bad_name(const KernelSpec& spec, const char* what, std::string_view name);

// Every name a description gives (the kernel, its buffers, scalars, shared
// arrays and compile-time values, in that order) is an identifier, or the
// fault of the first that is not: both generators paste them into source.
GpuResult<void> check_names(const KernelSpec& spec);

// "int", "uint" or "float": the same spelling on both back ends.
const char* scalar_type_name(ScalarType t);

// The #define text of a compile-time value. Floats carry nine significant
// digits (exact for binary32) and an f suffix; negative numbers are
// parenthesised so that `x-NAME` cannot become `x--5`; an int must fit 32
// bits and a float must be finite.
GpuResult<std::string> const_value_text(const ConstValue& c);

// "   12 | text" per line, for the debug log of a kernel that did not compile.
std::string numbered_source(std::string_view source);

}  // namespace lumivex::gpu::codegen
