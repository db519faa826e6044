#include "cache/copy_worker.hpp"

#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <memory>

#include "cache/copy_marks.hpp"
#include "cache/disk_cache.hpp"

namespace lumivex::gpu::cache {
namespace {

bool lock(int fd, int how) {
  while (::flock(fd, how) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

}  // namespace

std::optional<CopyWorker> CopyWorker::open(const CopyJob& job, UniqueFd folder, UniqueFd lock) {
  auto adopted = CacheDir::adopt(std::move(folder), job.dir / kKernelFolder);
  if (!adopted) return std::nullopt;
  return CopyWorker(job, std::move(*adopted), std::move(lock));
}

bool CopyWorker::folder_removed() const {
  struct stat st {};
  return ::fstat(folder_.fd(), &st) != 0 || st.st_nlink == 0;
}

CopyOutcome CopyWorker::run(const CopyCompiler& compiler) {
  // Taking a lock this process's open file already holds succeeds; one that
  // another process holds means that process has the copy.
  if (!lock_ || !lock(lock_.get(), LOCK_EX | LOCK_NB)) return CopyOutcome::InHandElsewhere;
  if (disk_cache_load_in(folder_, job_.copy_key)) return CopyOutcome::AlreadyThere;
  if (copy_failure(folder_, job_.copy_key)) return CopyOutcome::FailedBefore;
  // Turns: one copy compile per kernel folder at a time. The lock goes with
  // the process, however it ends.
  (void)lock(folder_.fd(), LOCK_EX);
  if (folder_removed()) return CopyOutcome::CacheRemoved;
  if (disk_cache_load_in(folder_, job_.copy_key)) return CopyOutcome::AlreadyThere;
  if (!disk_cache_load_in(folder_, job_.plain_key)) return CopyOutcome::NoPlainEntry;

  if (auto ready = compiler.set_up(); !ready) {
    // Not the copy's fault: the next run's helper may set up.
    return CopyOutcome::CompileFailed;
  }
  auto blob = compiler.compile(job_);
  if (!blob) {
    (void)record_copy_failure(folder_, job_.copy_key, blob.error().chain());
    return CopyOutcome::CompileFailed;
  }
  // Only while the plain entry is there: a cache cleared meanwhile stays
  // cleared, and the folder is the one opened, never one made since.
  if (folder_removed() || !disk_cache_load_in(folder_, job_.plain_key)) {
    return CopyOutcome::NoPlainEntry;
  }
  if (!disk_cache_store_in(folder_, job_.copy_key, *blob)) return CopyOutcome::NotStored;
  return CopyOutcome::Stored;
}

}  // namespace lumivex::gpu::cache
