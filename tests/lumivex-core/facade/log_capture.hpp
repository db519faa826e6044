// Captures the engine's log events in a test process: installs the logging
// once with a recording sink at debug level.
#pragma once

#include <spdlog/sinks/base_sink.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "lumivex/core/setup/logging.hpp"

namespace lumivex::test::facade {

struct LogEvent {
  spdlog::level::level_enum level;
  std::string target;
  std::string text;
};

class RecordingSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  std::vector<LogEvent> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
  }
  size_t count(spdlog::level::level_enum level, const std::string& target,
               const std::string& text) {
    size_t n = 0;
    for (const auto& e : events()) {
      if (e.level == level && e.target == target && e.text.find(text) != std::string::npos) ++n;
    }
    return n;
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    events_.push_back({msg.level, std::string(msg.logger_name.data(), msg.logger_name.size()),
                       std::string(msg.payload.data(), msg.payload.size())});
  }
  void flush_() override {}

 private:
  std::vector<LogEvent> events_;
};

// The process's recording sink; the first call installs the logging.
inline RecordingSink& recorded_logs() {
  static std::shared_ptr<RecordingSink> sink = [] {
    auto s = std::make_shared<RecordingSink>();
    core::logging::Settings settings;
    settings.filter = *core::logging::LevelFilter::parse("debug");
    settings.colour = false;
    core::logging::install(settings, s);
    return s;
  }();
  return *sink;
}

}  // namespace lumivex::test::facade
