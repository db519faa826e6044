#include "cache/optimised_copy.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <system_error>
#include <utility>

#include "cache/copy_marks.hpp"
#include "cache/copy_process.hpp"
#include "cache/disk_cache.hpp"
#include "lumivex/gpu/cache_dir.hpp"

namespace lumivex::gpu::cache {
namespace {

std::string errno_text(int err) { return std::generic_category().message(err); }

// Room asked of the file system: the optimised form unrolls loops, so it may
// be a few times the plain blob, and a full disk is left a margin.
uint64_t room_for(size_t plain_bytes) { return 4ull * plain_bytes + (1ull << 20); }

// Set once a helper could not be used: told once, not started again.
std::atomic<bool> g_helper_unusable{false};

void helper_unusable(const GpuFault& why) {
  if (!g_helper_unusable.exchange(true)) note_cache(CacheNote::Kind::CopiesOff, why.error());
}

}  // namespace

bool copies_pay_on(const DeviceProps& props) { return props.type == DeviceType::Cpu; }

bool worth_a_copy(std::span<const std::byte> plain) { return plain.size() >= kCopyFromBytes; }

std::optional<Error> copy_unstorable(const std::filesystem::path& dir, const KernelKey& copy_key,
                                     size_t plain_bytes) {
  const std::filesystem::path path = disk_cache_path(dir, copy_key);
  const auto cannot = [&](const std::string& why) {
    return Error("cannot store the optimised copy \"" + path.string() + "\": " + why);
  };
  auto top = CacheDir::open(dir);
  if (!top) return cannot(top.error().error.message());
  auto entries = top->subdir(kKernelFolder, false);
  if (!entries) return cannot(entries.error().error.message());
  if (::faccessat(entries->fd(), ".", W_OK | X_OK, AT_EACCESS) != 0) {
    return cannot("its folder cannot be written: " + errno_text(errno));
  }
  struct stat st {};
  const std::string name = path.filename().string();
  if (::fstatat(entries->fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
      !S_ISREG(st.st_mode)) {
    return cannot(S_ISDIR(st.st_mode) ? "a directory is in its place"
                                      : "something that is not a file is in its place");
  }
  struct statvfs fs {};
  if (::fstatvfs(entries->fd(), &fs) == 0) {
    const uint64_t free_bytes = static_cast<uint64_t>(fs.f_bavail) * fs.f_frsize;
    if (free_bytes < room_for(plain_bytes)) {
      return cannot("its file system has " + std::to_string(free_bytes) +
                    " bytes free, the copy needs up to " + std::to_string(room_for(plain_bytes)));
    }
  }
  return std::nullopt;
}

void queue_optimised_copy(const CopyJob& job, size_t plain_bytes) {
  if (g_helper_unusable.load()) return;
  if (auto why = copy_unstorable(job.dir, job.copy_key, plain_bytes)) {
    note_cache(CacheNote::Kind::WriteFailed, *why);
    return;
  }
  auto top = CacheDir::open(job.dir);
  if (!top) return;
  auto entries = top->subdir(kKernelFolder, false);
  if (!entries) return;
  if (auto failed = copy_failure(*entries, job.copy_key)) {
    note_cache(CacheNote::Kind::CopyFailed,
               Error("\"" + (entries->path() / copy_failure_name(job.copy_key)).string() +
                     "\" says the optimised copy of kernel " + job.kernel +
                     " could not be made: " + *failed));
    return;
  }
  // Pending or in hand elsewhere: that process's helper makes it.
  auto lock = claim_copy(*entries, job.copy_key);
  if (!lock) return;
  // Made since this run looked: its helper stored it, then let the lock go.
  if (disk_cache_load_in(*entries, job.copy_key)) return;
  auto helper = copy_helper();
  if (!helper) {
    helper_unusable(helper.error());
    return;
  }
  if (auto started = start_copy_process(*helper, job, entries->fd(), lock->get()); !started) {
    helper_unusable(started.error());
  }
}

}  // namespace lumivex::gpu::cache
