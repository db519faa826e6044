/*
 * Opens cache directories and reads, writes and looks up single files in them. File operations go
 * through the directory's open descriptor, so renaming or replacing the directory's path does not
 * redirect them. Reading and opening a file check the name, then what stands under it without
 * following a link, then the opened file itself, because the name may have changed hands in
 * between. Failures come back as a CacheRefusal whose kind separates a miss, something untrusted
 * and a plain failure.
 */
#include "lumivex/gpu/cache_dir.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "cache/file_io.hpp"
#include "cache/temp_names.hpp"

namespace lumivex::gpu {
namespace fs = std::filesystem;
namespace {

// The system's text for an errno value; thread-safe, unlike strerror.
std::string errno_text(int err) { return std::generic_category().message(err); }

std::string quoted(const fs::path& p) { return "\"" + p.string() + "\""; }

std::unexpected<CacheRefusal> refuse(CacheRefusal::Kind kind, std::string message) {
  return std::unexpected(CacheRefusal{.kind = kind, .error = Error(std::move(message))});
}

// A failed open or stat: a missing name is a miss; a link met with
// O_NOFOLLOW (ELOOP) or a non-directory met with O_DIRECTORY (ENOTDIR) is
// something we did not make.
std::unexpected<CacheRefusal> from_errno(int err, const fs::path& p, std::string_view doing) {
  if (err == ENOENT) return refuse(CacheRefusal::Kind::Missing, quoted(p) + " does not exist");
  if (err == ELOOP) {
    return refuse(CacheRefusal::Kind::Untrusted, quoted(p) + " is a symbolic link");
  }
  if (err == ENOTDIR) {
    return refuse(CacheRefusal::Kind::Untrusted, quoted(p) + " is not a directory");
  }
  // Any other errno, such as EACCES or EMFILE, tells nothing about who made the entry, so it
  // counts as Failed and not as Untrusted.
  return refuse(CacheRefusal::Kind::Failed,
                "cannot " + std::string(doing) + " " + quoted(p) + ": " + errno_text(err));
}

// Ours: made by this effective user, and no one else may change it.
CacheResult<void> check_owner(const struct stat& st, const fs::path& p) {
  const uid_t me = ::geteuid();
  if (st.st_uid != me) {
    return refuse(CacheRefusal::Kind::Untrusted, quoted(p) + " belongs to user " +
                                                     std::to_string(st.st_uid) + ", not to user " +
                                                     std::to_string(me));
  }
  // One of the two bits is enough to refuse: mode 0664 leaves 0020 after the mask, while 0644
  // leaves 0 and passes. Being readable by others is no reason to refuse.
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    char mode[8];
    // The mask leaves at most four octal digits, so the text and its terminator fit in the eight
    // bytes.
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    return refuse(CacheRefusal::Kind::Untrusted,
                  quoted(p) + " is writable by other users (mode " + mode + ")");
  }
  return {};
}

// Examines what the descriptor refers to, not the name, so a rename after the open cannot change
// the answer. The flag `directory` picks which of the two file types is required.
CacheResult<void> check_open(int fd, const fs::path& p, bool directory) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return from_errno(errno, p, "examine");
  if (directory ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode)) {
    return refuse(CacheRefusal::Kind::Untrusted,
                  quoted(p) + (directory ? " is not a directory" : " is not a regular file"));
  }
  return check_owner(st, p);
}

// Names are single components: a name never leads out of its directory.
CacheResult<void> check_name(std::string_view name) {
  // A NUL inside the name would end it early at c_str(), and the system call would then act on a
  // shorter name than the one checked here.
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos ||
      name.find('\0') != std::string_view::npos) {
    return refuse(CacheRefusal::Kind::Failed,
                  "\"" + std::string(name) + "\" is not a file name of a cache directory");
  }
  return {};
}

// Refuses a name that is there but not a regular file before anything opens
// it: opening a planted device or FIFO can have effects of its own.
CacheResult<void> precheck(int dir_fd, const std::string& name, const fs::path& p) {
  struct stat st {};
  // AT_SYMLINK_NOFOLLOW describes a link itself and not its target; without it the S_ISLNK test
  // below could not see a link.
  if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return from_errno(errno, p, "examine");
  }
  if (S_ISLNK(st.st_mode)) {
    return refuse(CacheRefusal::Kind::Untrusted, quoted(p) + " is a symbolic link");
  }
  if (!S_ISREG(st.st_mode)) {
    return refuse(CacheRefusal::Kind::Untrusted, quoted(p) + " is not a regular file");
  }
  return check_owner(st, p);
}

}  // namespace

// Follows a symbolic link at `path`, unlike open, so the base may be a link. The owner and mode
// checked are then those of the directory it leads to.
CacheResult<CacheDir> CacheDir::open_base(const fs::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return from_errno(errno, path, "open");
  if (auto ok = check_open(fd.get(), path, true); !ok) return std::unexpected(ok.error());
  return CacheDir(std::move(fd), path);
}

// Refuses a link as the last component of `path`. Links in earlier components are still followed,
// since O_NOFOLLOW covers only the last one.
CacheResult<CacheDir> CacheDir::open(const fs::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return from_errno(errno, path, "open");
  if (auto ok = check_open(fd.get(), path, true); !ok) return std::unexpected(ok.error());
  return CacheDir(std::move(fd), path);
}

// Takes ownership of a descriptor opened elsewhere and puts it through the same checks. The path
// is not opened here; it only names the directory in messages and child paths.
CacheResult<CacheDir> CacheDir::adopt(UniqueFd fd, const fs::path& path) {
  if (!fd) return refuse(CacheRefusal::Kind::Missing, quoted(path) + " is not open");
  if (auto ok = check_open(fd.get(), path, true); !ok) return std::unexpected(ok.error());
  return CacheDir(std::move(fd), path);
}

CacheResult<CacheDir> CacheDir::subdir(std::string_view name, bool create) const {
  if (auto ok = check_name(name); !ok) return std::unexpected(ok.error());
  const std::string n(name);
  const fs::path p = path_ / n;
  // EEXIST is accepted, so a directory left by an earlier run or just made by another process is
  // used; the open and check below decide whether it is ours. Mode 0700 keeps others out from the
  // start, as the umask can only remove bits.
  if (create && ::mkdirat(fd(), n.c_str(), 0700) != 0 && errno != EEXIST) {
    return from_errno(errno, p, "create");
  }
  UniqueFd sub(::openat(fd(), n.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!sub) return from_errno(errno, p, "open");
  if (auto ok = check_open(sub.get(), p, true); !ok) return std::unexpected(ok.error());
  return CacheDir(std::move(sub), p);
}

CacheResult<bool> CacheDir::contains(std::string_view name) const {
  if (auto ok = check_name(name); !ok) return std::unexpected(ok.error());
  auto ok = precheck(fd(), std::string(name), path_ / std::string(name));
  if (ok) return true;
  // Only a miss turns into false. An untrusted or unexaminable entry stays an error, so the caller
  // can tell it from an absent one.
  if (ok.error().kind == CacheRefusal::Kind::Missing) return false;
  return std::unexpected(ok.error());
}

CacheResult<std::vector<std::byte>> CacheDir::read(std::string_view name, size_t max_bytes) const {
  if (auto ok = check_name(name); !ok) return std::unexpected(ok.error());
  const std::string n(name);
  const fs::path p = path_ / n;
  if (auto ok = precheck(fd(), n, p); !ok) return std::unexpected(ok.error());
  // Non-blocking: what was checked above may have been swapped since.
  UniqueFd file(::openat(fd(), n.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!file) return from_errno(errno, p, "open");
  if (auto ok = check_open(file.get(), p, false); !ok) return std::unexpected(ok.error());
  struct stat st {};
  if (::fstat(file.get(), &st) != 0) return from_errno(errno, p, "examine");
  // Tested before the vector is allocated, so an overlong file costs no memory. A file of exactly
  // max_bytes passes.
  if (st.st_size < 0 || static_cast<uint64_t>(st.st_size) > max_bytes) {
    return refuse(CacheRefusal::Kind::Failed, quoted(p) + " is " + std::to_string(st.st_size) +
                                                  " bytes long, more than the " +
                                                  std::to_string(max_bytes) + " it may be");
  }
  std::vector<std::byte> bytes(static_cast<size_t>(st.st_size));
  if (auto ok = cache::read_exactly(file.get(), bytes, p); !ok) return std::unexpected(ok.error());
  std::byte extra{};
  // At the end of the file read returns 0. Getting another byte means the file grew after fstat
  // gave its size, so the bytes in hand may be only part of it.
  if (::read(file.get(), &extra, 1) != 0) {
    return refuse(CacheRefusal::Kind::Failed, quoted(p) + " changed while it was read");
  }
  return bytes;
}

// Fills a temporary file in the same directory and renames it over the name. A reader that opens
// the name meanwhile gets the old file or the complete new one, never a partial one.
CacheResult<void> CacheDir::write(std::string_view name, std::span<const std::byte> bytes) const {
  if (auto ok = check_name(name); !ok) return std::unexpected(ok.error());
  const std::string n(name);
  const std::string tmp = cache::temporary_name(name);
  {
    // O_EXCL makes the open fail when the temporary name is already taken, so this never writes
    // into another writer's file.
    UniqueFd file(
        ::openat(fd(), tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!file) return from_errno(errno, path_ / tmp, "create");
    if (auto ok = cache::write_exactly(file.get(), bytes, path_ / tmp); !ok) {
      ::unlinkat(fd(), tmp.c_str(), 0);
      return std::unexpected(ok.error());
    }
  }
  // Renaming replaces whatever name was, a planted link included, without
  // following it.
  if (::renameat(fd(), tmp.c_str(), fd(), n.c_str()) != 0) {
    // Saved first, because unlinkat may overwrite errno.
    const int err = errno;
    ::unlinkat(fd(), tmp.c_str(), 0);
    return from_errno(err, path_ / n, "replace");
  }
  return {};
}

CacheResult<UniqueFd> CacheDir::open_file(std::string_view name) const {
  if (auto ok = check_name(name); !ok) return std::unexpected(ok.error());
  const std::string n(name);
  const fs::path p = path_ / n;
  // A missing file is fine here, since the open below creates it; any other refusal ends the call.
  if (auto ok = precheck(fd(), n, p); !ok && ok.error().kind != CacheRefusal::Kind::Missing) {
    return std::unexpected(ok.error());
  }
  // Without O_EXCL or O_TRUNC, processes that open the same name share one file and its contents
  // stay. A lock on that file depends on this sharing.
  UniqueFd file(
      ::openat(fd(), n.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
  if (!file) return from_errno(errno, p, "open");
  if (auto ok = check_open(file.get(), p, false); !ok) return std::unexpected(ok.error());
  return file;
}

void report_untrusted(const CacheRefusal& refusal, const UntrustedCacheObserver& observer) {
  // Misses and plain failures are not reported, and an empty observer is allowed.
  if (refusal.kind != CacheRefusal::Kind::Untrusted || !observer) return;
  try {
    observer(refusal.error);
  } catch (...) {
    // An observer that fails only loses its report; the refusal stands.
  }
}

}  // namespace lumivex::gpu
