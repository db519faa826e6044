// The core's log as a test reads it: every message a filter sends through
// the host's message call, as "type|text".
//
// Owns: HostLogLines. Depends on: the host's API v4 header. Thread safety:
// the host may hand messages over on a thread of its own; lines() locks.
#pragma once

#include <VapourSynth4.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace lumivex::test {

// The core's log, as a frame server or a previewer reads it.
class HostLogLines {
 public:
  HostLogLines(const VSAPI* api, VSCore* core)
      : api_(api), core_(core), handle_(api->addLogHandler(on_message, nullptr, this, core)) {}
  ~HostLogLines() { api_->removeLogHandler(handle_, core_); }
  HostLogLines(const HostLogLines&) = delete;
  HostLogLines& operator=(const HostLogLines&) = delete;

  // Every "type|text" so far; the host may hand messages over on a thread of
  // its own, so this waits until `until` holds or a minute has passed (a
  // thread of a loaded machine can wait seconds for a processor).
  template <class Until>
  std::vector<std::string> lines(Until until) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (true) {
      {
        std::lock_guard lock(mutex_);
        if (until(lines_) || std::chrono::steady_clock::now() > end) return lines_;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

 private:
  static void VS_CC on_message(int type, const char* text, void* self) {
    auto* me = static_cast<HostLogLines*>(self);
    std::lock_guard lock(me->mutex_);
    me->lines_.push_back(std::to_string(type) + "|" + text);
  }
  const VSAPI* api_;
  VSCore* core_;
  VSLogHandle* handle_;
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

}  // namespace lumivex::test
