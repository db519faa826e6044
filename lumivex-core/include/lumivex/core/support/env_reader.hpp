// Reading the process environment through one replaceable function.
//
// Owns: the EnvReader type, the reader of the real environment and a reader
// over a fixed table for tests. Depends on: the standard library only.
// Thread safety: readers only read. The real reader calls getenv, so it must
// not race with a writer of the environment; this engine never writes it.
#pragma once

#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace lumivex::core {

// Returns the raw bytes of a variable, or nothing when it is unset. An empty
// value is set, not unset.
using EnvReader = std::function<std::optional<std::string>(std::string_view name)>;

inline EnvReader process_env() {
  return [](std::string_view name) -> std::optional<std::string> {
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  };
}

// A reader over a fixed table, so tests never touch the real environment.
inline EnvReader env_from(std::map<std::string, std::string, std::less<>> vars) {
  return [vars = std::move(vars)](std::string_view name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

}  // namespace lumivex::core
