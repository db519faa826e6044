// Directories of the on-disk caches, held open as handles, and the files in
// them, trusted only when this user made them.
//
// A cache directory may sit below a base that others can reach (a shared
// temporary directory, a group-writable home). Everything in it is therefore
// opened relative to an open directory handle without following symbolic
// links, and used only when it belongs to this process's effective user and
// neither group nor others may write it. Anything else is refused as
// Untrusted: not read, not written through, never changed in mode.
//
// Owns: CacheDir (one open directory). Depends on: lumivex/error.hpp,
// lumivex/unique_fd.hpp, config.hpp (the observer type); POSIX.
// Thread safety: a CacheDir may be used from several threads at once; every
// operation is one or a few system calls on its handle. Writers of one name
// race safely: each writes a private temporary file and renames it into place.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lumivex/error.hpp"
#include "lumivex/gpu/config.hpp"
#include "lumivex/unique_fd.hpp"

namespace lumivex::gpu {

// Why a cache directory or file was passed over.
struct CacheRefusal {
  enum class Kind : uint8_t {
    Missing,    // not there: an ordinary miss
    Untrusted,  // a symbolic link, of the wrong type, another user's, or writable by others
    Failed,     // the system refused the operation (permissions, space, damage)
  };
  Kind kind;
  Error error;
};

template <class T>
using CacheResult = std::expected<T, CacheRefusal>;

class CacheDir {
 public:
  // A base directory the user named or the platform chose: symbolic links in
  // its path are followed (they are the user's own choice), and the
  // directory they lead to must be trusted.
  static CacheResult<CacheDir> open_base(const std::filesystem::path& path);
  // A directory below a base: its last component is not followed, and it must
  // be trusted.
  static CacheResult<CacheDir> open(const std::filesystem::path& path);
  // A directory already open (handed over by another process), named `path`
  // in messages; it must be trusted.
  static CacheResult<CacheDir> adopt(UniqueFd fd, const std::filesystem::path& path);

  // The trusted subdirectory name; created with mode 0700 when missing and
  // create is set.
  CacheResult<CacheDir> subdir(std::string_view name, bool create) const;

  // Whether name exists; it must then be a trusted regular file.
  CacheResult<bool> contains(std::string_view name) const;
  // The content of the trusted regular file name, if at most max_bytes long.
  CacheResult<std::vector<std::byte>> read(std::string_view name, size_t max_bytes) const;
  // Replaces name with a file of mode 0600 holding bytes, all at once.
  CacheResult<void> write(std::string_view name, std::span<const std::byte> bytes) const;
  // Opens the trusted regular file name for reading and writing, creating it
  // empty with mode 0600 when missing (lock files).
  CacheResult<UniqueFd> open_file(std::string_view name) const;

  int fd() const { return fd_.get(); }
  const std::filesystem::path& path() const { return path_; }

 private:
  CacheDir(UniqueFd fd, std::filesystem::path path) : fd_(std::move(fd)), path_(std::move(path)) {}

  UniqueFd fd_;
  std::filesystem::path path_;  // for messages only; never opened again
};

// Passes an Untrusted refusal to the observer (if any); other kinds are
// ordinary misses and pass silently.
void report_untrusted(const CacheRefusal& refusal, const UntrustedCacheObserver& observer);

// Removes the temporary files that writers of the entry folders of cache
// directory `dir` left behind when they ended before finishing: those whose
// writer, a process of this PID namespace, is no longer running and that are
// a few seconds old, and any older than an hour (a writer's process id may be
// someone else's by then; a writer of another namespace, a container sharing
// the cache, is judged by that age alone).
// Notes how many it removed; returns that number. Never fails.
size_t remove_cache_leftovers(const std::filesystem::path& dir,
                              std::chrono::system_clock::time_point now);

}  // namespace lumivex::gpu
