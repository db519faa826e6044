#include "lumivex/core/setup/invariant.hpp"

#include <cstdlib>

#include "lumivex/core/setup/logging.hpp"

namespace lumivex::core {

void fatal_invariant(std::string_view message) {
  logging::emit("lumivex_core", spdlog::level::critical, message);
  std::abort();
}

}  // namespace lumivex::core
