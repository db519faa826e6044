// The stack size of the GPU runtime's kernel-compilation threads.
//
// Code generation recurses deeply on large search windows, so compile threads
// get 16 MiB unless the user fixes another size in LUMIVEX_COMPILE_STACK
// (bytes, decimal). The size reaches the runtime through its configuration
// (RuntimeConfig::compile_thread_stack), never through the process
// environment: writing the environment while the host's threads read it can
// crash the host.
//
// Owns: the setting as read once per process. Depends on: env_reader.hpp and
// lumivex/error.hpp only; not on the runtime.
// Thread safety: every function may be called from any thread; the setting is
// read at the first call of raise_codegen_stack_limit or of a reader below
// and never changes afterwards.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "lumivex/core/support/env_reader.hpp"
#include "lumivex/error.hpp"

namespace lumivex::core {

inline constexpr const char* kCodegenStackVar = "LUMIVEX_COMPILE_STACK";
// 16 MiB: enough for code generation at search radii of 5 and more.
inline constexpr uint64_t kCodegenStackMin = 16777216;

// What one value of the setting means.
struct CodegenStack {
  uint64_t bytes;   // the stack compile threads get
  bool sufficient;  // true when the setting allows search radii above 4
  bool malformed;   // the user's value could not be read as a number of bytes
};

// Unset: 16 MiB, sufficient. A value that is an optional "+" followed by
// decimal digits only and fits 64 bits: that many bytes, sufficient when at
// least 16 MiB. Anything else (empty, spaces, units, signs, overflow): the
// threads keep 16 MiB, but the setting counts as insufficient, since the user
// asked for something this system cannot honour.
CodegenStack codegen_stack_from(const std::optional<std::string>& value);

// Reads the setting through env; the first call in the process wins and is
// what every later call and reader sees. Logs a malformed value once.
void raise_codegen_stack_limit(const EnvReader& env);
void raise_codegen_stack_limit();  // from the process environment

// The setting in force (read from the process environment if nothing read it
// yet).
CodegenStack codegen_stack();
bool codegen_stack_is_sufficient();
uint64_t codegen_stack_size();

// The front end's refusal of a search radius above 4 when the setting is
// insufficient; the message starts "search_radius " and holds the value.
Result<void> check_search_radius_stack(int64_t search_radius, const CodegenStack& stack);
Result<void> check_search_radius_stack(int64_t search_radius);

}  // namespace lumivex::core
