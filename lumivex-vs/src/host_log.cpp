#include "host_log.hpp"

#include <string>

#include "host_text.hpp"

namespace lumivex::vs {

VSMessageType host_message_type(spdlog::level::level_enum level) {
  switch (level) {
    case spdlog::level::trace:
    case spdlog::level::debug:
      return mtDebug;
    case spdlog::level::info:
      return mtInformation;
    case spdlog::level::warn:
      return mtWarning;
    default:
      return mtCritical;
  }
}

void VsHostLog::write(spdlog::level::level_enum level, std::string_view text) noexcept {
  try {
    const std::string line = host_text(std::string("lumivex: ").append(text));
    api_->logMessage(host_message_type(level), line.c_str(), core_);
  } catch (...) {
    // A message that could not be built is lost; the host goes on.
  }
}

}  // namespace lumivex::vs
