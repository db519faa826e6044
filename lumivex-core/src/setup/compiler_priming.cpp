/*
 * Reads the environment setting that decides whether the driver's compiler is primed, and keeps
 * the answer for the process. compiler_priming_from turns the raw text into a value without side
 * effects; read_compiler_priming_setting stores it once and logs what is worth knowing. The first
 * reader decides, so a caller with its own EnvReader must come before compiler_priming_setting,
 * which uses the process environment.
 */
#include "lumivex/core/setup/compiler_priming.hpp"

#include <fmt/format.h>

#include <initializer_list>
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
  // Also the answer when the environment could not be read.
  CompilerPrimingSetting value = CompilerPrimingSetting::WhereItHelps;
};

Setting& setting() {
  static Setting s;
  return s;
}

bool one_of(std::string_view text, std::initializer_list<std::string_view> words) {
  for (std::string_view word : words) {
    if (equals_ignoring_ascii_case(text, word)) return true;
  }
  return false;
}

}  // namespace

std::string_view to_text(CompilerPrimingSetting setting) {
  return setting == CompilerPrimingSetting::Off ? "off" : "where it helps";
}

// Case and surrounding white space do not matter: " OFF " gives Off. An unknown word such as maybe
// keeps the default and sets unknown, so the caller can warn.
CompilerPrimingReading compiler_priming_from(const std::optional<std::string>& value) {
  const std::string_view text = value ? trim_ascii_white_space(*value) : std::string_view{};
  if (text.empty() || one_of(text, {"on", "1", "true", "yes"})) {
    return {.setting = CompilerPrimingSetting::WhereItHelps, .unknown = false};
  }
  if (one_of(text, {"off", "0", "false", "no"})) {
    return {.setting = CompilerPrimingSetting::Off, .unknown = false};
  }
  return {.setting = CompilerPrimingSetting::WhereItHelps, .unknown = true};
}

void read_compiler_priming_setting(const EnvReader& env) {
  Setting& s = setting();
  std::call_once(s.once, [&] {
    std::optional<std::string> raw;
    try {
      raw = env(kCompilerPrimingVar);
    } catch (...) {
      // An unreadable environment is an unset setting.
    }
    const CompilerPrimingReading reading = compiler_priming_from(raw);
    s.value = reading.setting;
    if (reading.setting == CompilerPrimingSetting::Off) {
      logging::emit("lumivex_core::kernels", spdlog::level::debug,
                    fmt::format("{} turns the driver's compiler priming off", kCompilerPrimingVar));
    }
    if (reading.unknown) {
      // unknown is set only for text that is not empty, so raw holds a value here.
      logging::tell("lumivex_core::kernels", spdlog::level::warn,
                    fmt::format("{}={} is not a setting lumivex knows; it takes \"off\" or "
                                "nothing. The driver's compiler is primed where that helps",
                                kCompilerPrimingVar, logging::debug_text(*raw)));
    }
  });
}

CompilerPrimingSetting compiler_priming_setting() {
  try {
    read_compiler_priming_setting(process_env());
  } catch (...) {
    // Building the reader could only fail to allocate; the setting then stays
    // at its default until a later call reads it.
  }
  return setting().value;
}

}  // namespace lumivex::core
