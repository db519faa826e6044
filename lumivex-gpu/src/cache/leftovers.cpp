// Leftover temporary files of the entry folders. A writer writes an entry to
// a temporary file (cache/temp_names.hpp) and renames it into place; one
// killed in between leaves its file for good unless someone removes it.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <string_view>
#include <vector>

#include "cache/disk_cache.hpp"
#include "cache/temp_names.hpp"
#include "lumivex/gpu/cache_dir.hpp"

namespace lumivex::gpu {
namespace {

using namespace std::chrono_literals;

// A writer renames its file within moments of making it; a process that is
// gone and left a file this old will not.
constexpr auto kDeadWriterAge = 10s;
// Past this, a writer's process id may have been given to another process;
// and a writer whose process id means nothing here (another PID namespace,
// a container sharing the cache, or a name that does not say) is judged by
// this age alone.
constexpr auto kAnyWriterAge = 1h;

bool running(pid_t pid) { return ::kill(pid, 0) == 0 || errno != ESRCH; }

// Whether the writer of a temporary file is known to be gone: its process id
// is one of this process's namespace, and no process has it.
bool writer_gone(std::string_view name) {
  const auto writer = cache::temporary_writer(name);
  if (!writer || writer->origin == 0 || writer->origin != cache::writer_origin()) return false;
  return !running(writer->pid);
}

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
    struct stat st {};
    if (::fstatat(folder.fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
      continue;
    }
    const auto modified = std::chrono::system_clock::time_point(
        std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec));
    const auto age = now - modified;
    const bool dead = age >= kDeadWriterAge && writer_gone(name);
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
    for (const char* name : {cache::kKernelFolder, cache::kPipelineFolder}) {
      if (auto folder = top->subdir(name, false)) removed += sweep(*folder, now);
    }
    if (removed > 0) {
      cache::note_cache(CacheNote::Kind::LeftoversRemoved,
                        Error(std::to_string(removed) + " file" + (removed == 1 ? "" : "s") +
                              " in \"" + dir.string() + "\""));
    }
  } catch (...) {
    // Tidying only saves disk space; running out of memory ends it.
  }
  return removed;
}

}  // namespace lumivex::gpu
