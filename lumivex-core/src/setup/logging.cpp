// Loggers share one distributing sink. Before installation it has no outputs,
// so events are dropped; installation adds the real output to it and sets the
// level of every logger already handed out.
#include "lumivex/core/setup/logging.hpp"

#include <spdlog/sinks/dist_sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "lumivex/core/support/ascii_case.hpp"
#include "lumivex/core/support/utf8.hpp"
#include "lumivex/core/support/white_space.hpp"

namespace lumivex::core::logging {
namespace {

struct State {
  std::mutex mutex;
  std::shared_ptr<spdlog::sinks::dist_sink_mt> output =
      std::make_shared<spdlog::sinks::dist_sink_mt>();
  std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> loggers;
  std::optional<LevelFilter> filter;  // set by the first installation
};

// Never destroyed: the host may unload or exit while other static objects of
// this library still log.
State& state() {
  static State* s = new State();
  return *s;
}

std::optional<spdlog::level::level_enum> parse_level(std::string_view text) {
  static constexpr std::pair<std::string_view, spdlog::level::level_enum> kLevels[] = {
      {"trace", spdlog::level::trace},  {"debug", spdlog::level::debug},
      {"info", spdlog::level::info},    {"warn", spdlog::level::warn},
      {"warning", spdlog::level::warn}, {"error", spdlog::level::err},
      {"err", spdlog::level::err},      {"critical", spdlog::level::critical},
      {"off", spdlog::level::off},
  };
  for (const auto& [name, level] : kLevels) {
    if (equals_ignoring_ascii_case(text, name)) return level;
  }
  return std::nullopt;
}

bool covers(std::string_view directive_target, std::string_view target) {
  if (!target.starts_with(directive_target)) return false;
  const auto rest = target.substr(directive_target.size());
  return rest.empty() || rest.starts_with("::");
}

}  // namespace

std::optional<LevelFilter> LevelFilter::parse(std::string_view text) {
  LevelFilter filter;
  bool any = false;
  while (!text.empty() || !any) {
    const size_t comma = text.find(',');
    const std::string_view part = trim_ascii_white_space(text.substr(0, comma));
    text = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
    if (part.empty()) {
      if (text.empty() && any) break;
      return std::nullopt;
    }
    const size_t eq = part.find('=');
    if (eq == std::string_view::npos) {
      const auto level = parse_level(part);
      if (!level) return std::nullopt;
      filter.default_level_ = *level;
    } else {
      const auto target = trim_ascii_white_space(part.substr(0, eq));
      const auto level = parse_level(trim_ascii_white_space(part.substr(eq + 1)));
      if (target.empty() || !level) return std::nullopt;
      filter.directives_.push_back({.target = std::string(target), .level = *level});
    }
    any = true;
  }
  return filter;
}

spdlog::level::level_enum LevelFilter::level_for(std::string_view target) const {
  spdlog::level::level_enum level = default_level_;
  size_t best = 0;
  for (const auto& d : directives_) {
    if (covers(d.target, target) && d.target.size() >= best) {
      best = d.target.size();
      level = d.level;
    }
  }
  return level;
}

Settings settings_from(const EnvReader& env) {
  return settings_from(env, ::isatty(STDERR_FILENO) == 1);
}

Settings settings_from(const EnvReader& env, bool stderr_is_terminal) {
  Settings settings;
  if (const auto spec = env("SPDLOG_LEVEL")) {
    if (auto filter = LevelFilter::parse(*spec)) settings.filter = std::move(*filter);
  }
  const auto no_color = env("NO_COLOR");
  // A host's log file or pipe must not fill with escape sequences.
  settings.colour = stderr_is_terminal && (!no_color || no_color->empty());
  return settings;
}

bool install(const Settings& settings, spdlog::sink_ptr sink) {
  try {
    State& s = state();
    std::lock_guard lock(s.mutex);
    if (s.filter) return false;
    s.filter = settings.filter;
    for (auto& [name, logger] : s.loggers) logger->set_level(s.filter->level_for(name));
    s.output->add_sink(std::move(sink));
    return true;
  } catch (...) {
    return false;
  }
}

bool install(const Settings& settings) {
  try {
    spdlog::sink_ptr sink;
    if (settings.colour) {
      sink = std::make_shared<spdlog::sinks::stderr_color_sink_mt>(spdlog::color_mode::always);
    } else {
      sink = std::make_shared<spdlog::sinks::stderr_sink_mt>();
    }
    return install(settings, std::move(sink));
  } catch (...) {
    return false;
  }
}

bool install_from_env() {
  try {
    return install(settings_from(process_env()));
  } catch (...) {
    return false;
  }
}

std::shared_ptr<spdlog::logger> get(std::string_view target) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  if (auto it = s.loggers.find(target); it != s.loggers.end()) return it->second;
  auto logger = std::make_shared<spdlog::logger>(std::string(target), s.output);
  logger->set_level(s.filter ? s.filter->level_for(target) : spdlog::level::off);
  s.loggers.emplace(std::string(target), logger);
  return logger;
}

std::string render(std::string_view text, std::initializer_list<Field> fields) {
  std::string out(text);
  for (const auto& f : fields) {
    out += ' ';
    out += f.key;
    out += '=';
    out += f.value;
  }
  return out;
}

void emit(std::string_view target, spdlog::level::level_enum level, std::string_view text,
          std::initializer_list<Field> fields) {
  try {
    const auto logger = get(target);
    if (!logger->should_log(level)) return;
    const std::string line = render(text, fields);
    logger->log(level, spdlog::string_view_t(line.data(), line.size()));
  } catch (...) {
    // Logging must never take the host down; a lost event is the lesser harm.
  }
}

std::string debug_text(std::string_view text) {
  std::string out = "\"";
  for (size_t i = 0; i < text.size();) {
    const auto cp = decode_utf8(text, i);
    char buf[16];
    if (!cp) {
      std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned char>(text[i]));
      out += buf;
      ++i;
      continue;
    }
    const char32_t c = cp->value;
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7F) {
      std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(c));
      out += buf;
    } else {
      out.append(text.substr(i, cp->length));
    }
    i += cp->length;
  }
  out += '"';
  return out;
}

std::string debug_path(const std::filesystem::path& path) { return debug_text(path.native()); }

namespace {
thread_local HostLog* current_host_log = nullptr;

// Events told for a host log that none has taken yet. Never destroyed: a
// compile thread may tell one during the process's exit.
struct Later {
  std::mutex mutex;
  std::vector<std::pair<spdlog::level::level_enum, std::string>> events;
};
constexpr size_t kMostLater = 64;
std::atomic<bool> later_waiting{false};

Later& later() {
  static auto* const l = new Later();
  return *l;
}

// Writes the waiting events to `log`; one host log takes them all.
void hand_over_later(HostLog& log) noexcept {
  if (!later_waiting.load(std::memory_order_acquire)) return;
  try {
    std::vector<std::pair<spdlog::level::level_enum, std::string>> events;
    {
      Later& l = later();
      std::lock_guard lock(l.mutex);
      events.swap(l.events);
      later_waiting.store(false, std::memory_order_release);
    }
    for (const auto& [level, text] : events) log.write(level, text);
  } catch (...) {
    // A lost message never takes the host down.
  }
}
}  // namespace

HostLogScope::HostLogScope(HostLog& log) noexcept : hidden_(current_host_log) {
  current_host_log = &log;
  hand_over_later(log);
}

HostLogScope::~HostLogScope() { current_host_log = hidden_; }

HostLog* thread_host_log() noexcept { return current_host_log; }

void tell(HostLog* host, std::string_view target, spdlog::level::level_enum level,
          std::string_view text, std::initializer_list<Field> fields) {
  // Debug and trace stay out of the host's log; they are the debug log's.
  if (host == nullptr || level < spdlog::level::info || level == spdlog::level::off) {
    emit(target, level, text, fields);
    return;
  }
  // Where there is a host, its log is where the user reads (a frame server
  // prints it to standard error itself): a copy on standard error as well
  // would print every message twice.
  try {
    host->write(level, render(text, fields));
  } catch (...) {
    // As with emit: a lost message never takes the host down.
  }
}

void tell(std::string_view target, spdlog::level::level_enum level, std::string_view text,
          std::initializer_list<Field> fields) {
  tell(current_host_log, target, level, text, fields);
}

void tell_later(std::string_view target, spdlog::level::level_enum level, std::string_view text,
                std::initializer_list<Field> fields) {
  if (current_host_log != nullptr || level < spdlog::level::info || level == spdlog::level::off) {
    tell(current_host_log, target, level, text, fields);
    return;
  }
  emit(target, spdlog::level::debug, text, fields);
  try {
    Later& l = later();
    std::lock_guard lock(l.mutex);
    if (l.events.size() >= kMostLater) return;
    l.events.emplace_back(level, render(text, fields));
    later_waiting.store(true, std::memory_order_release);
  } catch (...) {
    // As with emit: a lost message never takes the host down.
  }
}

}  // namespace lumivex::core::logging
