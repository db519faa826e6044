// The engine's logging: one process-wide logger, installed once, and one
// spdlog logger per target ("lumivex_core::cache", ...).
//
// Owns: the installed output (a sink shared by every target), the level
// filter, and the loggers handed out by get(). It keeps its own table of
// loggers and never touches spdlog's global registry or default logger, which
// other plug-ins of the same host process may share.
// Depends on: spdlog and env_reader.hpp only.
// Thread safety: every function may be called from any thread. Loggers may be
// fetched before installation; their events are dropped until install() runs
// and reach the installed output afterwards, so a logger kept by a caller
// never goes stale.
//
// Events a script's user should see (a first compile that takes seconds, a
// cache that cannot be used, an argument that does nothing) are told: they go
// to the host's log, where a script's user reads (a frame server prints it, a
// previewer shows it), and to standard error only where there is no host, so
// each reaches the user once. The front end opens a HostLogScope on each
// thread that calls into the engine for the host.
#pragma once

#include <spdlog/logger.h>

#include <filesystem>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lumivex/core/support/env_reader.hpp"

namespace lumivex::core::logging {

// The level filter: a default level and per-target levels. Written as in
// spdlog's SPDLOG_LEVEL variable: comma-separated directives, each either a
// level ("info") or target=level ("lumivex_core::cache=debug"). A target
// directive also covers the targets below it ("lumivex_core=debug" covers
// "lumivex_core::cache"); the longest matching directive wins. Levels: trace,
// debug, info, warn/warning, error/err, critical, off.
class LevelFilter {
 public:
  // The filter "warn".
  LevelFilter() = default;
  // Nothing when the text is empty or any directive cannot be read.
  static std::optional<LevelFilter> parse(std::string_view text);
  spdlog::level::level_enum level_for(std::string_view target) const;

 private:
  struct Directive {
    std::string target;
    spdlog::level::level_enum level;
  };
  spdlog::level::level_enum default_level_ = spdlog::level::warn;
  std::vector<Directive> directives_;
};

struct Settings {
  LevelFilter filter;  // "warn" unless the environment names a readable one
  // Only on a terminal, and never with NO_COLOR set to a non-empty value.
  bool colour = true;
};

// SPDLOG_LEVEL (unset or unreadable: "warn"), NO_COLOR, and whether standard
// error is a terminal (the process's own, or as given).
Settings settings_from(const EnvReader& env);
Settings settings_from(const EnvReader& env, bool stderr_is_terminal);

// Installs the process-wide output: standard error, spdlog's default line
// format. Only the first installation of the process takes effect; later ones
// return false and change nothing.
bool install(const Settings& settings);
// The same with a given sink (tests capture events with it).
bool install(const Settings& settings, spdlog::sink_ptr sink);
// install(settings_from(process_env())); the front end calls it first thing
// at filter creation.
bool install_from_env();

// The logger of a target; its name is the target.
std::shared_ptr<spdlog::logger> get(std::string_view target);

// One structured field, rendered " key=value" after the message.
struct Field {
  std::string_view key;
  std::string value;
};

// "text key=value key=value".
std::string render(std::string_view text, std::initializer_list<Field> fields);

// Logs text with fields at a level on a target; the fields are rendered only
// when the level is enabled. Never throws.
void emit(std::string_view target, spdlog::level::level_enum level, std::string_view text,
          std::initializer_list<Field> fields = {});

// A path as a quoted, escaped string ("\"/tmp/kc\""), so spaces and odd bytes
// stay readable in a key=value field.
std::string debug_path(const std::filesystem::path& path);
std::string debug_text(std::string_view text);

// The host's log, as the front end reaches it.
class HostLog {
 public:
  virtual ~HostLog() = default;
  // One message at a level of info or above; called from any thread.
  virtual void write(spdlog::level::level_enum level, std::string_view text) noexcept = 0;
};

// While it lives, the events this thread tells also go to `log`. Scopes
// nest: the innermost one is the thread's host log, and closing it brings
// back the one it hid. Opening one first writes to `log` the events told
// for later (tell_later) that no host log has taken yet.
class HostLogScope {
 public:
  explicit HostLogScope(HostLog& log) noexcept;
  ~HostLogScope();
  HostLogScope(const HostLogScope&) = delete;
  HostLogScope& operator=(const HostLogScope&) = delete;

 private:
  HostLog* hidden_;
};

// The host log of this thread's innermost scope, or null. A caller that
// tells from threads of its own passes it along while the scope lives.
HostLog* thread_host_log() noexcept;

// An event the user should see: written to the thread's host log whatever
// the level filter (the host has its own), and nowhere else; without a host
// log, emitted as emit() does. Debug and trace events are emitted as emit()
// does and stay out of the host's log. Never throws.
void tell(std::string_view target, spdlog::level::level_enum level, std::string_view text,
          std::initializer_list<Field> fields = {});
// The same with the host log given (null: standard error only).
void tell(HostLog* host, std::string_view target, spdlog::level::level_enum level,
          std::string_view text, std::initializer_list<Field> fields = {});

// An event the user should see from a thread that may have no host log (a
// compile thread of the runtime's): told as tell() does where the thread has
// one; otherwise emitted at debug level now and kept for the next host log
// a HostLogScope opens, on any thread (the host's next call into the
// plug-in, a frame or a filter's creation). At most 64 wait; later ones are
// only emitted. Never throws.
void tell_later(std::string_view target, spdlog::level::level_enum level, std::string_view text,
                std::initializer_list<Field> fields = {});

}  // namespace lumivex::core::logging
