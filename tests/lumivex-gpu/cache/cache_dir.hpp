// The process's kernel cache directory for these tests: a fresh directory,
// installed in the runtime configuration on first use and removed at exit,
// with a recorder of the cache's notes.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "lumivex/gpu/config.hpp"

namespace lumivex::test::cache {

inline std::mutex& notes_mutex() {
  static std::mutex m;
  return m;
}
inline std::vector<gpu::CacheNote>& notes() {
  static std::vector<gpu::CacheNote> n;
  return n;
}

// The notes the cache made since the last call.
inline std::vector<gpu::CacheNote> take_cache_notes() {
  std::lock_guard lock(notes_mutex());
  return std::exchange(notes(), {});
}

inline const std::filesystem::path& kernel_cache_dir() {
  // Removed when the program ends, by the destructor of the static that
  // holds its name: an exit handler registered while that static is made
  // would run after it is gone, and remove nothing.
  struct Folder {
    std::filesystem::path path;
    ~Folder() {
      std::error_code ec;
      std::filesystem::remove_all(path, ec);
    }
  };
  static const Folder dir{[] {
    ::setenv("LUMIVEX_VK_VALIDATION", "1", 1);
    auto d =
        std::filesystem::temp_directory_path() / ("lmx-kernel-cache-" + std::to_string(::getpid()));
    std::filesystem::remove_all(d);
    gpu::RuntimeConfig c = gpu::RuntimeConfig::defaults();
    c.kernel_cache_dir = d;
    c.on_cache_note = [](const gpu::CacheNote& note) {
      std::lock_guard lock(notes_mutex());
      notes().push_back(note);
    };
    (void)gpu::install_runtime_config(c);
    return d;
  }()};
  return dir.path;
}

}  // namespace lumivex::test::cache
