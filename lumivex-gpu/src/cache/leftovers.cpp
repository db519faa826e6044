// Leftover temporary files of the entry folders. A writer writes an entry to
// ".tmp-<name>-<pid>-<counter>-<random>" and renames it into place; one
// killed in between leaves its file for good unless someone removes it.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cache/disk_cache.hpp"
#include "lumivex/gpu/cache_dir.hpp"

namespace lumivex::gpu {
namespace {

using namespace std::chrono_literals;

// A writer renames its file within moments of making it; a process that is
// gone and left a file this old will not.
constexpr auto kDeadWriterAge = 10s;
// Past this, a writer's process id may have been given to another process.
constexpr auto kAnyWriterAge = 1h;

// The writer's process id in a temporary name: the third field from the end.
std::optional<pid_t> writer_of(std::string_view name) {
  if (!name.starts_with(".tmp-")) return std::nullopt;
  for (int i = 0; i < 2; ++i) {
    const size_t dash = name.rfind('-');
    if (dash == std::string_view::npos) return std::nullopt;
    name = name.substr(0, dash);
  }
  const size_t dash = name.rfind('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const std::string_view digits = name.substr(dash + 1);
  pid_t pid = 0;
  const auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
  if (ec != std::errc() || p != digits.data() + digits.size() || pid <= 0) return std::nullopt;
  return pid;
}

bool running(pid_t pid) { return ::kill(pid, 0) == 0 || errno != ESRCH; }

size_t sweep(const CacheDir& folder, std::chrono::system_clock::time_point now) {
  const int dup_fd = ::fcntl(folder.fd(), F_DUPFD_CLOEXEC, 0);
  if (dup_fd < 0) return 0;
  DIR* dir = ::fdopendir(dup_fd);
  if (dir == nullptr) {
    ::close(dup_fd);
    return 0;
  }
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(dir)) {
    if (std::string_view(entry->d_name).starts_with(".tmp-")) names.emplace_back(entry->d_name);
  }
  ::closedir(dir);
  size_t removed = 0;
  for (const std::string& name : names) {
    const auto writer = writer_of(name);
    struct stat st {};
    if (::fstatat(folder.fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
      continue;
    }
    const auto modified = std::chrono::system_clock::time_point(
        std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec));
    const auto age = now - modified;
    const bool dead = (!writer || !running(*writer)) && age >= kDeadWriterAge;
    if ((dead || age >= kAnyWriterAge) && ::unlinkat(folder.fd(), name.c_str(), 0) == 0) {
      ++removed;
    }
  }
  return removed;
}

}  // namespace

size_t remove_cache_leftovers(const std::filesystem::path& dir,
                              std::chrono::system_clock::time_point now) {
  size_t removed = 0;
  try {
    auto top = CacheDir::open(dir);
    if (!top) return 0;
    for (const char* name : {detail::kKernelFolder, detail::kPipelineFolder}) {
      if (auto folder = top->subdir(name, false)) removed += sweep(*folder, now);
    }
    if (removed > 0) {
      detail::note_cache(CacheNote::Kind::LeftoversRemoved,
                         Error(std::to_string(removed) + " file" + (removed == 1 ? "" : "s") +
                               " in \"" + dir.string() + "\""));
    }
  } catch (...) {
    // Tidying only saves disk space; running out of memory ends it.
  }
  return removed;
}

}  // namespace lumivex::gpu
