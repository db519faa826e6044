// The on-disk kernel cache: choosing and creating its directory, pointing the
// GPU runtime's process-wide configuration at it, and tidying the stale
// directories of other builds.
//
// Layout: <base>/<tag>/ holds the runtime's compiled-kernel and tuning caches,
// the warm-up lock and stamp files, and the marker file ".lumivex-cache" that
// says this system made the directory. Tidying removes only marked
// directories of this user, so a base directory shared with anything else
// loses nothing that is not ours.
//
// Trust: the cache runs code it finds on disk, so it uses nothing someone
// else could have made. Every directory below the base is opened without
// following symbolic links (gpu::CacheDir) and used only when it belongs to
// this user and no one else may write it; so is the base, named or default.
// What fails the rule is reported once (WARN) and the process works without
// the cache.
//
// Owns: CACHE_DIR (set at most once per process) and the once-only report of
// an untrusted cache. Depends on: the runtime's configuration and cache
// directory interfaces, logging.hpp, env_reader.hpp; not on the facade or the
// frame model.
// Thread safety: install_compilation_cache_once, cache_dir and
// report_untrusted_cache may be called from any thread; the first caller
// installs and the others wait. The other functions touch only the paths they
// are given (set_runtime_config: the runtime's own once-only configuration).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "lumivex/core/support/env_reader.hpp"
#include "lumivex/error.hpp"
#include "lumivex/gpu/cache_dir.hpp"

namespace lumivex::core {

// Names the base directory, or switches caching off with "0", "off", "none"
// or "false" (any case, surrounding white space ignored).
inline constexpr const char* kCacheVar = "LUMIVEX_COMPILATION_CACHE";
// This build's subdirectory of the base directory.
inline constexpr std::string_view kCacheTag = "45bad0479c120f8b";
// Written into every tag directory this system creates; tidying removes
// nothing without it.
inline constexpr std::string_view kCacheMarker = ".lumivex-cache";
// A tag directory unused for longer than this is removed by other builds.
inline constexpr std::chrono::seconds kCacheMaxAge{604800};

class CacheError {
 public:
  enum class Kind : uint8_t {
    // The runtime's configuration was installed before the cache could be.
    AlreadyConfigured,
    // The runtime refused the configuration for another reason.
    Rejected,
  };

  static CacheError already_configured();
  static CacheError rejected(std::string why);

  Kind kind() const { return kind_; }
  const std::string& message() const { return message_; }

 private:
  CacheError(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}
  Kind kind_;
  std::string message_;
};

// The home directory from the password database, or nothing.
using HomeLookup = std::function<std::optional<std::filesystem::path>()>;
std::optional<std::filesystem::path> home_from_passwd();

// The user's cache directory joined with "lumivex": XDG_CACHE_HOME when it is
// an absolute path, else <home>/.cache (home: HOME when absolute, else the
// password database). Without a home directory, the private per-user
// directory of private_temp_dir (WARN); nothing when that is unusable (WARN).
std::optional<std::filesystem::path> default_cache_dir(const EnvReader& env,
                                                       const HomeLookup& passwd_home);
std::optional<std::filesystem::path> default_cache_dir();

// <tmp>/lumivex-<uid>, created with mode 0700 if missing, and accepted only
// when it is a real directory (not a symbolic link) owned by uid that no one
// else may read, write or enter. Anyone may create names in a shared
// temporary directory, so anything else there may be planted.
Result<std::filesystem::path> private_temp_dir(const std::filesystem::path& tmp, uid_t uid);

struct CacheBase {
  std::filesystem::path path;
  // The user's default (the platform cache directory, or the private
  // temporary one) rather than a base named by LUMIVEX_COMPILATION_CACHE.
  // Either must belong to the user and be closed to writes by others: a
  // "lumivex" directory in a shared or careless cache directory may have
  // been planted there.
  bool is_default = true;
  friend bool operator==(const CacheBase&, const CacheBase&) = default;
};

// The base directory as LUMIVEX_COMPILATION_CACHE and the defaults choose
// it; nothing when caching is off or no base is usable.
std::optional<CacheBase> choose_cache_base(const EnvReader& env, const HomeLookup& passwd_home);

// Creates every missing directory of path with mode 0700; existing
// directories (symbolic links to them included) are accepted as they are.
Result<void> create_private_dirs(const std::filesystem::path& path);

// Creates <base>/<tag> and marks it as ours; returns it. Refuses (Untrusted)
// a base that is another user's or writable by others (a symbolic link to
// one included), and a tag directory or marker that is a symbolic link,
// another user's or writable by others; then nothing is created or changed
// through it.
gpu::CacheResult<std::filesystem::path> prepare_cache_dir(const CacheBase& base);

// The once-only WARN that the cache holds an entry this user did not make,
// with its path, and that the entry is skipped. The runtime's configuration
// reports its own refusals here, the warm-up its lock and stamp files.
void report_untrusted_cache(const Error& why);
// The once-only WARN that the cache directory itself is untrusted and that
// the process goes on without the cache.
void report_untrusted_cache_dir(const Error& why);
// What the runtime's cache notes: a kernel's entry refused as damaged (or
// not the kernel's own), a WARN once per kernel and process naming the
// kernel and saying it was built again, for the host's log (told later when
// it comes on a compile thread, logging::tell_later); once per process and
// kind, another damaged file (DEBUG), an entry that cannot be stored (WARN,
// with the path and the reason) and leftovers removed (DEBUG).
void report_cache_note(const gpu::CacheNote& note);

// Installs the runtime's process-wide configuration with both caches in
// cache_dir, the given compile-thread stack, report_untrusted_cache as the
// runtime's observer of refusals and the engine's debug log as its observer
// of kernels that did not compile; changes nothing when a configuration is
// already installed.
std::expected<void, CacheError> set_runtime_config(const std::filesystem::path& cache_dir,
                                                   uint64_t compile_thread_stack);

// Touches cache_dir (so it never looks stale while in use) and removes every
// marked directory of base named with 16 lower-case hex digits, other than
// this build's tag, owned by this user, whose modification time is more than
// kCacheMaxAge before now. Symbolic links are never followed: one inside a removed directory is
// itself unlinked. Each removal is logged at INFO; every error only ends the
// step it occurs in.
void tidy_cache_root(const std::filesystem::path& base, const std::filesystem::path& cache_dir,
                     std::chrono::system_clock::time_point now);
void tidy_cache_root(const std::filesystem::path& base, const std::filesystem::path& cache_dir);

// Chooses, creates and installs the cache and tidies its base: the cache
// directory, nothing (caching off, or no trusted directory could be made:
// WARN), or the runtime's refusal. Without a cache the runtime's
// configuration is still installed, with the compile-thread stack, the
// compiler priming setting (read through `env` unless something read it
// first: compiler_priming.hpp) and the engine's observers.
std::expected<std::optional<std::filesystem::path>, CacheError> install_compilation_cache(
    const EnvReader& env, uint64_t compile_thread_stack);

// Runs install_compilation_cache on the process environment once per
// process, logs the outcome and sets CACHE_DIR; every call returns CACHE_DIR.
// Never fails: without a cache the system only compiles more.
std::optional<std::filesystem::path> install_compilation_cache_once();

// CACHE_DIR: the cache directory in use, or nothing (not installed yet,
// caching off, or installation failed).
std::optional<std::filesystem::path> cache_dir();

}  // namespace lumivex::core
