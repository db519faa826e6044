// Which forms of the kernels streams build: LUMIVEX_KERNEL_FORMS.
//
// Several kernels come in forms that leave the same results bit for bit (a
// GPU's, and one that makes fewer reads for the CPU adapter), and each
// stream runs the form chosen for its device (kernels/common/
// kernel_forms.hpp). "direct" makes every stream run every kernel in its
// direct form instead, the one a GPU runs: to check the chosen forms against
// it, or to rule a form out when a driver misbehaves with it.
//
// Owns: the setting as read once per process. Depends on: env_reader.hpp
// only. Thread safety: every function may be called from any thread; the
// setting is read at the first call of read_kernel_forms_setting or
// kernel_forms_setting and never changes afterwards.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "lumivex/core/support/env_reader.hpp"

namespace lumivex::core {

inline constexpr const char* kKernelFormsVar = "LUMIVEX_KERNEL_FORMS";

enum class KernelFormsSetting : uint8_t {
  Chosen,  // each kernel in the form chosen for its device
  Direct,  // every kernel in its direct form
};

// "chosen" or "direct".
std::string_view to_text(KernelFormsSetting setting);

// What one value of the variable means.
struct KernelFormsReading {
  KernelFormsSetting setting;
  bool unknown;  // a value this system does not know; the forms stay chosen
};

// Unset, empty or white space only: Chosen. "direct" in any case, surrounding
// white space ignored: Direct. Anything else: Chosen, and unknown.
KernelFormsReading kernel_forms_from(const std::optional<std::string>& value);

// Reads the setting through env; the first call in the process wins and is
// what every later call sees. Tells an unknown value once (WARN).
void read_kernel_forms_setting(const EnvReader& env);

// The setting in force (read from the process environment if nothing read it
// yet).
KernelFormsSetting kernel_forms_setting();

}  // namespace lumivex::core
