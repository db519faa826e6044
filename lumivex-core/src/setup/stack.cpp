/*
 * Reads the thread-stack setting from the environment and decides from it whether search radii
 * above 4 are allowed. codegen_stack_from parses the text, and raise_codegen_stack_limit stores
 * the outcome in one function-static Setting under a once flag. The accessors go through
 * codegen_stack, which triggers that read before returning the value. The first read that
 * completes fixes the value for the process, so a custom EnvReader must be passed before anything
 * calls codegen_stack. No stack is resized here; the value is only recorded.
 */
#include "lumivex/core/setup/stack.hpp"

#include <fmt/format.h>

#include <charconv>
#include <mutex>
#include <string_view>

#include "lumivex/core/setup/logging.hpp"

namespace lumivex::core {
namespace {

// The setting read once; function-static so that reading it is the only
// initialisation and no writer exists.
struct Setting {
  std::once_flag once;
  CodegenStack value{.bytes = kCodegenStackMin, .sufficient = true, .malformed = false};
};

Setting& setting() {
  static Setting s;
  return s;
}

}  // namespace

CodegenStack codegen_stack_from(const std::optional<std::string>& value) {
  if (!value) return {.bytes = kCodegenStackMin, .sufficient = true, .malformed = false};
  std::string_view digits = *value;
  if (digits.starts_with('+')) digits.remove_prefix(1);
  // An empty string, a lone "+", a second sign, a space or a minus all fail this test, so
  // from_chars sees digits only.
  const bool all_digits =
      !digits.empty() && digits.find_first_not_of("0123456789") == std::string_view::npos;
  uint64_t bytes = 0;
  if (all_digits) {
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), bytes);
    // Digits too large for uint64_t set ec and fall through to the malformed result. A number
    // below the minimum is still well formed, only insufficient.
    if (ec == std::errc() && end == digits.data() + digits.size()) {
      return {.bytes = bytes, .sufficient = bytes >= kCodegenStackMin, .malformed = false};
    }
  }
  // bytes holds the minimum even though sufficient is false, so callers must test sufficient
  // rather than compare bytes.
  return {.bytes = kCodegenStackMin, .sufficient = false, .malformed = true};
}

void raise_codegen_stack_limit(const EnvReader& env) {
  Setting& s = setting();
  // If the body throws, call_once leaves the flag unset and the next call runs it again.
  std::call_once(s.once, [&] {
    std::optional<std::string> raw;
    try {
      raw = env(kCodegenStackVar);
    } catch (...) {
      // An unreadable environment is an unset setting.
    }
    s.value = codegen_stack_from(raw);
    // malformed implies that raw holds a string, since an unset variable parses as well formed;
    // the *raw below depends on that.
    if (s.value.malformed) {
      logging::tell("lumivex_core::warmup", spdlog::level::warn,
                    fmt::format("{}={} is not a number of bytes. Kernels compile on threads of "
                                "16 MiB all the same, but a search_radius above 4 is refused "
                                "until {} is unset or at least {}",
                                kCodegenStackVar, logging::debug_text(*raw), kCodegenStackVar,
                                kCodegenStackMin));
    }
  });
}

void raise_codegen_stack_limit() {
  try {
    raise_codegen_stack_limit(process_env());
  } catch (...) {
    // Building the reader could only fail to allocate; the setting then stays
    // at its default until a later call reads it.
  }
}

CodegenStack codegen_stack() {
  raise_codegen_stack_limit();
  return setting().value;
}

bool codegen_stack_is_sufficient() { return codegen_stack().sufficient; }

uint64_t codegen_stack_size() { return codegen_stack().bytes; }

Result<void> check_search_radius_stack(int64_t search_radius, const CodegenStack& stack) {
  // A radius of 5 passes with the variable unset and is refused when its value is malformed or
  // below the minimum.
  if (search_radius <= 4 || stack.sufficient) return {};
  const std::string setting = stack.malformed
                                  ? fmt::format("{} is not a number of bytes", kCodegenStackVar)
                                  : fmt::format("{} gives {} bytes", kCodegenStackVar, stack.bytes);
  return fail(fmt::format(
      "search_radius {} needs a raised thread stack: the minimum thread-stack setting of at least "
      "{} bytes is not in effect ({}), and values above 4 overflow the default 2 MiB stack during "
      "kernel code generation. Unset {} or set it to {} or more, or write search_radius=4",
      search_radius, kCodegenStackMin, setting, kCodegenStackVar, kCodegenStackMin));
}

Result<void> check_search_radius_stack(int64_t search_radius) {
  return check_search_radius_stack(search_radius, codegen_stack());
}

}  // namespace lumivex::core
