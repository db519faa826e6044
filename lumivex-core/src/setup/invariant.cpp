/*
 * Turns a broken internal assumption into an unrecoverable Error, which it returns rather than
 * throws, after logging the same prefixed text at error level.
 */
#include "lumivex/core/setup/invariant.hpp"

#include <string>

#include "lumivex/core/setup/logging.hpp"

namespace lumivex::core {
namespace {

constexpr std::string_view kTarget = "lumivex_core";

}  // namespace

Error broken_invariant(std::string_view message) {
  const std::string text = "internal error: " + std::string(message);
  logging::emit(kTarget, spdlog::level::err, text);
  return Error::unrecoverable(text);
}

}  // namespace lumivex::core
