// Whether a device's opening runs the driver's compiler once first:
// LUMIVEX_COMPILER_PRIMING.
//
// On the CPU adapter the runtime compiles a small kernel of its own when the
// device opens, so the compiler's lazily made statics come before the
// process's exit handler (gpu::RuntimeConfig::prime_driver_compiler says
// why and where). It costs a compile at every first device opening, warm
// runs included; "off" saves it, for a process that never exits on a thread
// other than its main one, or to rule the priming out when a driver
// misbehaves with it. The value reaches the runtime through its
// configuration (cache.hpp installs it), never through the environment.
//
// Owns: the setting as read once per process. Depends on: env_reader.hpp
// only. Thread safety: every function may be called from any thread; the
// setting is read at the first call of read_compiler_priming_setting or
// compiler_priming_setting and never changes afterwards.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "lumivex/core/support/env_reader.hpp"

namespace lumivex::core {

inline constexpr const char* kCompilerPrimingVar = "LUMIVEX_COMPILER_PRIMING";

enum class CompilerPrimingSetting : uint8_t {
  WhereItHelps,  // on devices where it helps (the runtime decides which)
  Off,           // never
};

// "where it helps" or "off".
std::string_view to_text(CompilerPrimingSetting setting);

// What one value of the variable means.
struct CompilerPrimingReading {
  CompilerPrimingSetting setting;
  bool unknown;  // a value this system does not know; the priming stays on
};

// Unset, empty or white space only, "on", "1", "true" or "yes": WhereItHelps.
// "off", "0", "false" or "no": Off. In any case, surrounding white space
// ignored. Anything else: WhereItHelps, and unknown.
CompilerPrimingReading compiler_priming_from(const std::optional<std::string>& value);

// Reads the setting through env; the first call in the process wins and is
// what every later call sees. Tells an unknown value once (WARN).
void read_compiler_priming_setting(const EnvReader& env);

// The setting in force (read from the process environment if nothing read it
// yet).
CompilerPrimingSetting compiler_priming_setting();

}  // namespace lumivex::core
