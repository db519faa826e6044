#include "lumivex/core/setup/kernel_forms.hpp"

#include <fmt/format.h>

#include <mutex>

#include "lumivex/core/setup/logging.hpp"
#include "lumivex/core/support/ascii_case.hpp"
#include "lumivex/core/support/white_space.hpp"

namespace lumivex::core {
namespace {

// The setting read once; function-static so that reading it is the only
// initialisation and no writer exists.
struct Setting {
  std::once_flag once;
  KernelFormsSetting value = KernelFormsSetting::Chosen;
};

Setting& setting() {
  static Setting s;
  return s;
}

}  // namespace

std::string_view to_text(KernelFormsSetting setting) {
  return setting == KernelFormsSetting::Direct ? "direct" : "chosen";
}

KernelFormsReading kernel_forms_from(const std::optional<std::string>& value) {
  const std::string_view text = value ? trim_ascii_white_space(*value) : std::string_view{};
  if (text.empty()) return {.setting = KernelFormsSetting::Chosen, .unknown = false};
  if (equals_ignoring_ascii_case(text, "direct")) {
    return {.setting = KernelFormsSetting::Direct, .unknown = false};
  }
  return {.setting = KernelFormsSetting::Chosen, .unknown = true};
}

void read_kernel_forms_setting(const EnvReader& env) {
  Setting& s = setting();
  std::call_once(s.once, [&] {
    std::optional<std::string> raw;
    try {
      raw = env(kKernelFormsVar);
    } catch (...) {
      // An unreadable environment is an unset setting.
    }
    const KernelFormsReading reading = kernel_forms_from(raw);
    s.value = reading.setting;
    if (reading.setting == KernelFormsSetting::Direct) {
      logging::emit("lumivex_core::kernels", spdlog::level::debug,
                    fmt::format("{} asks for every kernel in its direct form", kKernelFormsVar));
    }
    if (reading.unknown) {
      logging::tell("lumivex_core::kernels", spdlog::level::warn,
                    fmt::format("{}={} is not a setting lumivex knows; it takes \"direct\" (every "
                                "kernel in its direct form) or nothing. Every kernel runs in the "
                                "form chosen for its device",
                                kKernelFormsVar, logging::debug_text(*raw)));
    }
  });
}

KernelFormsSetting kernel_forms_setting() {
  try {
    read_kernel_forms_setting(process_env());
  } catch (...) {
    // Building the reader could only fail to allocate; the setting then stays
    // at its default until a later call reads it.
  }
  return setting().value;
}

}  // namespace lumivex::core
