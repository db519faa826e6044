// The host's log as the engine's HostLog: what the engine tells a script's
// user reaches the host's message call, which a frame server prints and a
// previewer shows.
//
// Owns: VsHostLog and the mapping of log levels to the host's message types.
// Depends on: the host's API v4 header and the engine's logging. Thread safety:
// the host's message call may be made from any thread, so write may be too.
#pragma once

#include <VapourSynth4.h>

#include "lumivex/core/setup/logging.hpp"

namespace lumivex::vs {

// info: information; warn: warning; error and critical: critical. Never the
// host's fatal type, which ends the host's process.
VSMessageType host_message_type(spdlog::level::level_enum level);

// Writes "lumivex: <text>" through the host's message call of one core. Lives
// no longer than the host call it was made for: the core may go afterwards.
class VsHostLog final : public core::logging::HostLog {
 public:
  VsHostLog(const VSAPI* api, VSCore* core) : api_(api), core_(core) {}
  void write(spdlog::level::level_enum level, std::string_view text) noexcept override;

 private:
  const VSAPI* api_;
  VSCore* core_;
};

}  // namespace lumivex::vs
