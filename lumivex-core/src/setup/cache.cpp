/*
 * Finds a directory for compiled kernels, creates it privately, hands it to the GPU runtime and
 * clears out old directories of other builds. install_compilation_cache_once runs the whole chain
 * one time per process: choose_cache_base, prepare_cache_dir, set_runtime_config, then
 * tidy_cache_root. When caching is off or no directory can be used, the runtime is still
 * configured, just without a cache; a runtime that refuses the cache configuration is the one
 * outcome returned as an error. The chosen path sits in a function-static state behind a mutex,
 * and the report functions keep their own flags so that repeated trouble is logged once.
 */
#include "lumivex/core/setup/cache.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "lumivex/core/setup/compiler_priming.hpp"
#include "lumivex/core/setup/logging.hpp"
#include "lumivex/core/setup/stack.hpp"
#include "lumivex/core/support/ascii_case.hpp"
#include "lumivex/core/support/utf8.hpp"
#include "lumivex/gpu/config.hpp"
#include "lumivex/unique_fd.hpp"
#include "setup/kernel_report.hpp"

namespace lumivex::core {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kTarget = "lumivex_core::cache";
// Deeper trees than this are not ours; removal stops there rather than
// recursing without bound.
constexpr int kMaxRemoveDepth = 32;

// The system's text for an errno value; thread-safe, unlike strerror.
std::string errno_text(int err) { return std::generic_category().message(err); }

// The range that starts at 0x2000 ends at 0x200A, so the zero-width space 0x200B is not trimmed.
bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Trims Unicode white space at both ends of valid UTF-8 text.
std::string_view trim_utf8(std::string_view s) {
  // Works by code point because a space may take several bytes. The input must be valid UTF-8: at
  // a broken sequence the scan stops and the rest would be cut off, which is why choose_cache_base
  // checks first.
  size_t begin = 0;
  while (begin < s.size()) {
    const auto cp = decode_utf8(s, begin);
    if (!cp || !is_unicode_space(cp->value)) break;
    begin += cp->length;
  }
  // end moves just past each character that is not a space, so inner spaces stay and trailing ones
  // fall away. For " off " begin is 1 and end is 4; for text that is all spaces the result is
  // empty.
  size_t end = begin;
  for (size_t i = begin; i < s.size();) {
    const auto cp = decode_utf8(s, i);
    if (!cp) break;
    i += cp->length;
    if (!is_unicode_space(cp->value)) end = i;
  }
  return s.substr(begin, end - begin);
}

// Picks out names that could be another build's cache directory: as long as this build's tag, in
// lower-case hex digits, and not the tag itself. tidy still checks owner, age and marker before it
// removes one.
bool is_other_tag(std::string_view name) {
  return name.size() == kCacheTag.size() && name != kCacheTag &&
         std::ranges::all_of(
             name, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

int64_t to_ns(const timespec& t) {
  return static_cast<int64_t>(t.tv_sec) * 1'000'000'000 + static_cast<int64_t>(t.tv_nsec);
}

timespec to_timespec(std::chrono::system_clock::time_point t) {
  const int64_t ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  timespec out{};
  out.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
  out.tv_nsec = static_cast<long>(ns % 1'000'000'000);
  // Division truncates towards zero, but tv_nsec must not be negative. Half a second before the
  // epoch gives 0 s and -500000000 ns, which becomes -1 s and 500000000 ns.
  if (out.tv_nsec < 0) {
    out.tv_nsec += 1'000'000'000;
    out.tv_sec -= 1;
  }
  return out;
}

// Removes everything inside the directory open as dir_fd without following
// symbolic links. Returns false when something could not be removed.
bool remove_contents(int dir_fd, int depth) {
  // The directory that tidy passes in is depth 0, so 32 levels below it are still emptied. A
  // deeper one is refused, and that failure keeps its parents in place too, while their other
  // entries are still removed.
  if (depth > kMaxRemoveDepth) return false;
  // fdopendir takes over the descriptor it gets, while dir_fd belongs to the caller and is needed
  // below, so the stream gets a duplicate. Both share one read position, so dir_fd must not have
  // been read from before.
  const int dup_fd = ::fcntl(dir_fd, F_DUPFD_CLOEXEC, 0);
  if (dup_fd < 0) return false;
  UniqueDir dir(::fdopendir(dup_fd));
  // A failed fdopendir does not take the descriptor over, so it has to be closed by hand.
  if (!dir) {
    ::close(dup_fd);
    return false;
  }
  // Names are collected first: removing entries while reading the same
  // stream may skip some.
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  bool ok = true;
  for (const auto& name : names) {
    struct stat st {};
    // The entry itself is examined, not what a link points to, so a symbolic link goes to the
    // plain unlinkat below and its target is untouched.
    if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      ok = false;
      continue;
    }
    if (S_ISDIR(st.st_mode)) {
      // If the name has become a symbolic link since fstatat, O_NOFOLLOW makes the open fail and
      // the entry counts as not removed.
      UniqueFd child(
          ::openat(dir_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!child || !remove_contents(child.get(), depth + 1)) {
        ok = false;
        continue;
      }
      // A directory can be removed only when empty, so this has to follow the recursive call.
      if (::unlinkat(dir_fd, name.c_str(), AT_REMOVEDIR) != 0) ok = false;
    } else if (::unlinkat(dir_fd, name.c_str(), 0) != 0) {
      ok = false;
    }
  }
  return ok;
}

// The runtime's configuration as the engine sets it: the runtime's defaults,
// the compile-thread stack, the compiler priming setting, and the engine's
// log for what the runtime reports. Without a cache, `cache_dir` is empty.
gpu::RuntimeConfig engine_config(const std::optional<fs::path>& cache_dir,
                                 uint64_t compile_thread_stack) {
  // Starting from the defaults leaves fields that are not set here at the runtime's own values.
  auto config = gpu::RuntimeConfig::defaults();
  // Kernels and tuning results share one directory.
  config.kernel_cache_dir = cache_dir;
  config.tuning_cache_dir = cache_dir;
  config.compile_thread_stack = static_cast<size_t>(compile_thread_stack);
  // Reads the setting from the process environment if nothing has read it yet, so a caller with
  // its own EnvReader must read it before this point.
  config.prime_driver_compiler = compiler_priming_setting() == CompilerPrimingSetting::WhereItHelps;
  config.on_untrusted_cache = report_untrusted_cache;
  config.on_cache_note = report_cache_note;
  config.on_compile_failure = report_compile_failure;
  return config;
}

// Without a cache the runtime still gets the compile-thread stack and the
// engine's log (a kernel that does not compile has its source logged there).
void install_without_cache(uint64_t compile_thread_stack) {
  auto installed = gpu::install_runtime_config(engine_config(std::nullopt, compile_thread_stack));
  // A refusal is warned about when the size asked for differs from the runtime's default; with an
  // equal size it passes silently.
  if (!installed && compile_thread_stack != gpu::RuntimeConfig::defaults().compile_thread_stack) {
    logging::emit(kTarget, spdlog::level::warn,
                  "cannot give the GPU runtime the compile-thread stack size",
                  {{.key = "bytes", .value = std::to_string(compile_thread_stack)},
                   {.key = "err", .value = installed.error().chain()}});
  }
}

struct CacheDirState {
  std::once_flag once;
  std::mutex mutex;             // guards dir, which the warm-up reads at any time
  std::optional<fs::path> dir;  // CACHE_DIR
};

// Built on the first call, which C++ makes thread-safe, so it does not depend on the order in
// which global objects are initialised.
CacheDirState& cache_dir_state() {
  static CacheDirState s;
  return s;
}

}  // namespace

CacheError CacheError::already_configured() {
  return CacheError(Kind::AlreadyConfigured,
                    "the GPU runtime's global configuration was already initialised; the kernel "
                    "cache must be installed before any Denoiser::create");
}

CacheError CacheError::rejected(std::string why) {
  return CacheError(Kind::Rejected,
                    "the GPU runtime refused the kernel cache configuration: " + std::move(why));
}

std::optional<fs::path> home_from_passwd() {
  // The strings of the entry live in this buffer, so pw_dir is copied into a path before the
  // function returns. A record that does not fit makes getpwuid_r fail and counts as no home.
  std::array<char, 16384> buffer{};
  passwd entry{};
  passwd* found = nullptr;
  // getpwuid_r returns 0 with a null result when the user has no entry, so both must be tested.
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 ||
      found == nullptr || found->pw_dir == nullptr) {
    return std::nullopt;
  }
  fs::path home = found->pw_dir;
  if (!home.is_absolute()) return std::nullopt;
  return home;
}

// Makes or reuses a directory such as /tmp/lumivex-1000. Others can write to a temporary
// directory, so an existing entry is accepted only if it is a real directory, belongs to uid and
// gives group and others no access.
Result<fs::path> private_temp_dir(const fs::path& tmp, uid_t uid) {
  const fs::path dir = tmp / ("lumivex-" + std::to_string(uid));
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    // The text is taken first because building the message could change errno.
    const std::string why = errno_text(errno);
    return fail("cannot create " + logging::debug_path(dir) + ": " + why);
  }
  struct stat st {};
  // lstat does not follow a symbolic link, so a link under this name fails the directory test
  // below even when it points to a directory.
  if (::lstat(dir.c_str(), &st) != 0) {
    const std::string why = errno_text(errno);
    return fail("cannot examine " + logging::debug_path(dir) + ": " + why);
  }
  if (!S_ISDIR(st.st_mode)) {
    return fail(logging::debug_path(dir) + " is not a directory (a symbolic link or a file)");
  }
  if (st.st_uid != uid) {
    return fail(logging::debug_path(dir) + " belongs to user " + std::to_string(st.st_uid) +
                ", not to user " + std::to_string(uid));
  }
  // Tests the permission bits of group and others: 0755 leaves 0055 and is refused, 0700 leaves 0
  // and passes.
  if ((st.st_mode & 0077) != 0) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    return fail(logging::debug_path(dir) + " is open to other users (mode " + mode + ")");
  }
  return dir;
}

// Tries XDG_CACHE_HOME, then HOME, then the passwd entry, then a private temporary directory. The
// first two count only as absolute paths, so an empty or relative value is passed over like an
// unset one. HOME=/home/u gives /home/u/.cache/lumivex. The result is empty when the temporary
// directory is refused as well.
std::optional<fs::path> default_cache_dir(const EnvReader& env, const HomeLookup& passwd_home) {
  if (const auto xdg = env("XDG_CACHE_HOME")) {
    const fs::path p = *xdg;
    if (p.is_absolute()) return p / "lumivex";
  }
  std::optional<fs::path> home;
  if (const auto h = env("HOME"); h && fs::path(*h).is_absolute()) home = fs::path(*h);
  if (!home && passwd_home) home = passwd_home();
  if (home) return *home / ".cache" / "lumivex";

  logging::emit(kTarget, spdlog::level::warn,
                "no platform cache directory available, falling back to the temporary directory");
  const auto tmpdir = env("TMPDIR");
  const fs::path tmp = tmpdir && !tmpdir->empty() ? fs::path(*tmpdir) : fs::path("/tmp");
  auto dir = private_temp_dir(tmp, ::getuid());
  if (!dir) {
    logging::tell(kTarget, spdlog::level::warn,
                  "no private temporary directory for the kernel cache, continuing without a cache",
                  {{.key = "err", .value = dir.error().chain()}});
    return std::nullopt;
  }
  return *dir;
}

std::optional<fs::path> default_cache_dir() {
  return default_cache_dir(process_env(), home_from_passwd);
}

// An unset or blank variable selects the default directory, a keyword switches caching off, and
// other text is a path. An empty result means either that caching is off or that no default
// directory was found; the caller treats both alike.
std::optional<CacheBase> choose_cache_base(const EnvReader& env, const HomeLookup& passwd_home) {
  const auto by_default = [&]() -> std::optional<CacheBase> {
    auto base = default_cache_dir(env, passwd_home);
    if (!base) return std::nullopt;
    return CacheBase{.path = std::move(*base), .is_default = true};
  };
  const auto raw = env(kCacheVar);
  if (!raw) return by_default();
  // Bytes that are not UTF-8 cannot spell a keyword, nor are they trimmed: such
  // a value is taken as a path exactly as given.
  if (!is_valid_utf8(*raw)) return CacheBase{.path = fs::path(*raw), .is_default = false};
  const std::string_view value = trim_utf8(*raw);
  if (value.empty()) return by_default();
  for (std::string_view off : {"0", "off", "none", "false"}) {
    // The whole value must be the keyword, so a directory named off can still be given as ./off.
    if (equals_ignoring_ascii_case(value, off)) return std::nullopt;
  }
  return CacheBase{.path = fs::path(std::string(value)), .is_default = false};
}

Result<void> create_private_dirs(const fs::path& path) {
  fs::path prefix;
  // Grows the path one part at a time, so /a/b is made as /a and then /a/b. Directories that
  // already exist keep their mode; 0700 applies to new ones.
  for (const auto& part : path) {
    prefix /= part;
    // The root cannot be created, and a trailing slash yields an empty part; neither needs a
    // mkdir.
    if (part == prefix.root_path() || part.empty()) continue;
    if (::mkdir(prefix.c_str(), 0700) == 0) continue;
    // Saved at once because the stat below may overwrite errno.
    const int err = errno;
    struct stat st {};
    // stat follows links, so a symbolic link to a directory is accepted as part of the path.
    if (err == EEXIST && ::stat(prefix.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    // EEXIST here means that something other than a directory has the name, or that stat failed;
    // ENOTDIR describes that better than "File exists".
    return fail("cannot create " + logging::debug_path(prefix) + ": " +
                errno_text(err == EEXIST ? ENOTDIR : err));
  }
  return {};
}

// Creates the base, opens it through gpu::CacheDir and then goes down to the subdirectory named by
// this build's tag, so builds with different tags do not share entries. The kind of refusal
// matters to the caller, which words Untrusted differently from other failures.
gpu::CacheResult<fs::path> prepare_cache_dir(const CacheBase& base) {
  if (auto made = create_private_dirs(base.path); !made) {
    return std::unexpected(
        gpu::CacheRefusal{.kind = gpu::CacheRefusal::Kind::Failed, .error = made.error()});
  }
  auto base_dir = gpu::CacheDir::open_base(base.path);
  if (!base_dir) return std::unexpected(base_dir.error());
  auto dir = base_dir->subdir(kCacheTag, true);
  if (!dir) return std::unexpected(dir.error());
  // The marker is what tidy looks for before it removes a directory. An untrusted marker rejects
  // the whole directory, while another failure is only logged.
  if (auto marker = dir->open_file(kCacheMarker); !marker) {
    if (marker.error().kind == gpu::CacheRefusal::Kind::Untrusted) {
      return std::unexpected(marker.error());
    }
    // The cache still works; only tidying by other builds will pass it over.
    logging::emit(kTarget, spdlog::level::debug, "cannot mark the kernel cache directory",
                  {{.key = "err", .value = marker.error().error.chain()}});
  }
  return base.path / std::string(kCacheTag);
}

namespace {

// The path a runtime's text names first: its texts quote the paths they name.
std::optional<std::string> quoted_path(const std::string& text) {
  // Takes what lies between the first two quotes: from cannot open "/c/k": denied it returns /c/k.
  // Without a pair of quotes there is no path.
  const size_t begin = text.find('"');
  if (begin == std::string::npos) return std::nullopt;
  const size_t end = text.find('"', begin + 1);
  if (end == std::string::npos) return std::nullopt;
  return text.substr(begin + 1, end - begin - 1);
}

// One event with the path the text names (when it names one) and the text.
void log_with_path(spdlog::level::level_enum level, bool told, std::string_view text,
                   const Error& why) {
  const auto path = quoted_path(why.message());
  const auto send = [&](std::initializer_list<logging::Field> fields) {
    if (told) {
      logging::tell(kTarget, level, text, fields);
    } else {
      logging::emit(kTarget, level, text, fields);
    }
  };
  if (path) {
    send({{.key = "path", .value = logging::debug_path(fs::path(*path))},
          {.key = "err", .value = why.chain()}});
  } else {
    send({{.key = "err", .value = why.chain()}});
  }
}

}  // namespace

void report_untrusted_cache(const Error& why) {
  static std::atomic<bool> reported{false};
  // exchange sets the flag and returns the old value in one step, so of several threads arriving
  // together just one reports.
  if (reported.exchange(true)) return;
  log_with_path(spdlog::level::warn, true,
                "the kernel cache holds a file or directory that another user could have made, "
                "skipping this entry; remove it, or give it to this user and close it to writes "
                "by others",
                why);
}

void report_untrusted_cache_dir(const Error& why) {
  // Separate from the flag in report_untrusted_cache, so an earlier report about a single entry
  // does not silence this one about the whole directory.
  static std::atomic<bool> reported{false};
  if (reported.exchange(true)) return;
  logging::tell(kTarget, spdlog::level::warn,
                "the kernel cache holds a file or directory that another user could have made, "
                "continuing without the cache; remove it, or give it to this user and close it "
                "to writes by others",
                {{.key = "err", .value = why.chain()}});
}

// Whether a damaged entry of this kernel was told before in this process;
// marks it. Never destroyed: compile threads note during the exit too.
bool first_damage_of(const std::string& kernel) {
  static std::mutex mutex;
  static auto* const told = new std::set<std::string>();
  std::lock_guard lock(mutex);
  // insert reports whether the name was new, so the check and the marking are one step under the
  // lock.
  return told->insert(kernel).second;
}

// Limits repeats in two ways: damage with a kernel name is told once per kernel, everything else
// once per kind. The named case returns early and so does not use up the flag of its kind.
void report_cache_note(const gpu::CacheNote& note) {
  using Kind = gpu::CacheNote::Kind;
  if (note.kind == Kind::Damaged && !note.kernel.empty()) {
    // A kernel's entry refused: tampered with, or a disk that corrupts it.
    // The user hears of it, once per kernel, in the host's log.
    if (!first_damage_of(note.kernel)) return;
    const auto path = quoted_path(note.what.message());
    const std::string text = "the kernel cache entry of kernel " + note.kernel +
                             " is damaged or not the kernel's own, so the kernel was built "
                             "again; if this recurs, the cache's files are being changed or "
                             "the disk corrupts them";
    if (path) {
      logging::tell_later(kTarget, spdlog::level::warn, text,
                          {{.key = "path", .value = logging::debug_path(fs::path(*path))},
                           {.key = "err", .value = note.what.chain()}});
    } else {
      logging::tell_later(kTarget, spdlog::level::warn, text,
                          {{.key = "err", .value = note.what.chain()}});
    }
    return;
  }
  // Indexed by the numeric value of the kind. A value of 3 or more is dropped without a log line,
  // so a new kind needs a larger array as well as a case below.
  static std::atomic<bool> told[3] = {};
  const auto index = static_cast<size_t>(note.kind);
  if (index >= std::size(told) || told[index].exchange(true)) return;
  switch (note.kind) {
    // Reached only when the note names no kernel; named ones were handled above.
    case Kind::Damaged:
      log_with_path(spdlog::level::debug, false,
                    "a kernel cache entry is damaged, building the kernel again", note.what);
      return;
    case Kind::WriteFailed:
      log_with_path(spdlog::level::warn, true,
                    "cannot store a file in the kernel cache, later runs repeat the work it "
                    "would save",
                    note.what);
      return;
    case Kind::LeftoversRemoved:
      logging::emit(kTarget, spdlog::level::debug,
                    "removed temporary files that writers of the kernel cache left behind",
                    {{.key = "err", .value = note.what.chain()}});
      return;
  }
}

std::expected<void, CacheError> set_runtime_config(const fs::path& cache_dir,
                                                   uint64_t compile_thread_stack) {
  auto installed = gpu::install_runtime_config(engine_config(cache_dir, compile_thread_stack));
  if (installed) return {};
  // Separates a runtime that was configured earlier from one that refuses these settings, since
  // the two errors tell the caller different things.
  if (installed.error().kind() == gpu::GpuFault::Kind::Configured) {
    return std::unexpected(CacheError::already_configured());
  }
  return std::unexpected(CacheError::rejected(installed.error().chain()));
}

namespace {

void tidy(const fs::path& base, const fs::path& cache_dir,
          std::chrono::system_clock::time_point now) {
  const timespec now_ts = to_timespec(now);
  if (auto own = gpu::CacheDir::open(cache_dir)) {
    // Sets the modification time to now and leaves the access time alone. Other builds judge age
    // by this time, so without the update a cache that is read but not written would look stale to
    // them.
    const timespec times[2] = {{0, UTIME_OMIT}, now_ts};
    (void)::futimens(own->fd(), times);
  }
  gpu::remove_cache_leftovers(cache_dir, now);

  // The base may itself be reached through a symbolic link, as create_private_dirs allows, so
  // O_NOFOLLOW is absent here, unlike for the entries below.
  UniqueFd base_fd(::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!base_fd) return;
  const int dup_fd = ::fcntl(base_fd.get(), F_DUPFD_CLOEXEC, 0);
  if (dup_fd < 0) return;
  UniqueDir dir(::fdopendir(dup_fd));
  if (!dir) {
    ::close(dup_fd);
    return;
  }
  // Names are gathered before anything is removed, so the removals cannot disturb the reading of
  // the directory.
  std::vector<std::string> candidates;
  while (const dirent* entry = ::readdir(dir.get())) {
    if (is_other_tag(entry->d_name)) candidates.emplace_back(entry->d_name);
  }

  const int64_t now_ns = to_ns(now_ts);
  const int64_t max_age_ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(kCacheMaxAge).count();
  for (const auto& name : candidates) {
    // Opening without following links and examining the open directory means
    // the checks and the removal concern the same directory.
    UniqueFd entry(
        ::openat(base_fd.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!entry) continue;
    struct stat st {};
    if (::fstat(entry.get(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    // Another user's cache in a shared base is theirs to tidy.
    if (st.st_uid != ::geteuid()) continue;
    const int64_t mtime_ns = to_ns(st.st_mtim);
    // A time in the future, as after the clock was set back, tells nothing about age, so the
    // directory stays. One exactly as old as the limit stays too.
    if (mtime_ns > now_ns || now_ns - mtime_ns <= max_age_ns) continue;
    // A matching name is not proof enough in a base the user chose, so a directory without a
    // regular marker file is left alone.
    struct stat marker {};
    if (::fstatat(entry.get(), std::string(kCacheMarker).c_str(), &marker, AT_SYMLINK_NOFOLLOW) !=
            0 ||
        !S_ISREG(marker.st_mode)) {
      continue;
    }
    if (!remove_contents(entry.get(), 0)) continue;
    // Succeeds only on an empty directory, so one that gained a file in the meantime stays.
    if (::unlinkat(base_fd.get(), name.c_str(), AT_REMOVEDIR) != 0) continue;
    logging::emit(kTarget, spdlog::level::info, "removed a stale kernel cache directory",
                  {{.key = "path", .value = logging::debug_path(base / name)}});
  }
}

}  // namespace

void tidy_cache_root(const fs::path& base, const fs::path& cache_dir,
                     std::chrono::system_clock::time_point now) {
  try {
    tidy(base, cache_dir, now);
  } catch (...) {
    // Tidying only saves disk space; running out of memory ends it.
  }
}

void tidy_cache_root(const fs::path& base, const fs::path& cache_dir) {
  tidy_cache_root(base, cache_dir, std::chrono::system_clock::now());
}

// Returns the directory in use, an empty optional when the process runs without a cache, or an
// error when the runtime does not accept the cache configuration. A refusal met in
// install_without_cache is not returned.
std::expected<std::optional<fs::path>, CacheError> install_compilation_cache(
    const EnvReader& env, uint64_t compile_thread_stack) {
  // Has to come before engine_config, which would otherwise read the setting from the process
  // environment instead of env.
  read_compiler_priming_setting(env);
  const auto base = choose_cache_base(env, home_from_passwd);
  if (!base) {
    install_without_cache(compile_thread_stack);
    return std::nullopt;
  }
  auto dir = prepare_cache_dir(*base);
  if (!dir) {
    if (dir.error().kind == gpu::CacheRefusal::Kind::Untrusted) {
      report_untrusted_cache_dir(dir.error().error);
    } else {
      logging::tell(
          kTarget, spdlog::level::warn,
          "cannot create the kernel cache directory, continuing without a cache",
          {{.key = "path", .value = logging::debug_path(base->path / std::string(kCacheTag))},
           {.key = "err", .value = dir.error().error.chain()}});
    }
    install_without_cache(compile_thread_stack);
    return std::nullopt;
  }
  if (auto configured = set_runtime_config(*dir, compile_thread_stack); !configured) {
    return std::unexpected(configured.error());
  }
  // Runs after the runtime has accepted the directory, so a refused configuration removes nothing.
  tidy_cache_root(base->path, *dir);
  return *dir;
}

// Later and concurrent callers wait in call_once until the first has finished and then get the
// same result.
std::optional<fs::path> install_compilation_cache_once() {
  CacheDirState& s = cache_dir_state();
  std::call_once(s.once, [&] {
    // An exception leaving the lambda would keep the once flag unset and make the next call repeat
    // the set-up, so exceptions are caught inside.
    try {
      auto installed = install_compilation_cache(process_env(), codegen_stack_size());
      if (!installed) {
        logging::tell(kTarget, spdlog::level::warn,
                      "the GPU runtime was configured by something else first; its kernel cache "
                      "is left alone",
                      {{.key = "err", .value = installed.error().message()}});
      } else if (*installed) {
        logging::emit(kTarget, spdlog::level::info, "caching compiled kernels",
                      {{.key = "path", .value = logging::debug_path(**installed)}});
        // cache_dir can run on another thread without passing through call_once, so the write
        // needs the lock. The path is logged above because the move empties it.
        std::lock_guard lock(s.mutex);
        s.dir = std::move(*installed);
      } else {
        logging::emit(kTarget, spdlog::level::info, "kernel caching is off, every run recompiles");
      }
    } catch (...) {
      // Only allocation can throw here; the process then runs without a cache.
      logging::tell(kTarget, spdlog::level::warn,
                    "kernel cache set-up failed, continuing without a cache");
    }
  });
  return cache_dir();
}

// Returns a copy taken under the lock. It is empty before set-up has finished as well as when
// there is no cache, so an empty result alone does not show that caching is off.
std::optional<fs::path> cache_dir() {
  CacheDirState& s = cache_dir_state();
  std::lock_guard lock(s.mutex);
  return s.dir;
}

}  // namespace lumivex::core
