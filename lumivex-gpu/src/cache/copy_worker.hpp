// The helper's worker side of one optimised copy: makes the copy and stores
// it beside its plain entry, working only through the kernel folder the run
// handed over open, so a cache removed meanwhile (and perhaps made again by a
// later run) is neither read nor written by it, and a cache named by a
// relative path is the run's, not one below the helper's "/".
//
// Copy makers of one kernel folder take turns (an flock of the folder), so
// at most one copy compiles per cache at a time; the copy's own lock, which
// the run handed over, keeps a second worker of the same copy from starting
// at all (cache/copy_marks.hpp).
//
// The compile itself is the caller's (CopyCompiler): the helper hands its
// worker this build's Vulkan compiler (compile/copy_compiler.hpp), so the
// cache below the compilers names none of them.
//
// Owns: CopyWorker (the open folder and the copy's lock). Depends on:
// copy_job.hpp, copy_marks.hpp, disk_cache.hpp. Thread safety: meant for the helper's worker
// process; folder_removed may be called from any thread while run() works.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <vector>

#include "cache/copy_job.hpp"
#include "lumivex/gpu/cache_dir.hpp"
#include "lumivex/gpu/types.hpp"
#include "lumivex/unique_fd.hpp"

namespace lumivex::gpu::cache {

// What became of one job; the worker's exit status.
enum class CopyOutcome : int {
  Stored = 0,
  AlreadyThere = 1,     // another process stored it first
  NoPlainEntry = 2,     // the cache was cleared meanwhile: nothing is made
  CompileFailed = 3,    // recorded beside the plain entry when the copy's compile failed
  NotStored = 4,        // the entry could not be written
  FailedBefore = 5,     // an earlier worker recorded that it cannot be made
  InHandElsewhere = 6,  // another process holds the copy's lock
  CacheRemoved = 7,     // the kernel folder was removed while the worker waited or compiled
};

// How a worker compiles its copy.
struct CopyCompiler {
  // The compiler's process-wide set-up. A failure is not the copy's:
  // nothing is recorded, and the next run's helper may set up.
  std::function<GpuResult<void>()> set_up;
  // The optimised blob of the job's source, or why it could not be made
  // (recorded beside the plain entry).
  std::function<GpuResult<std::vector<std::byte>>(const CopyJob& job)> compile;
};

class CopyWorker {
 public:
  // The job's kernel folder as the run handed it over (open), with the
  // copy's lock; none when it is not a folder this user's own (nothing to do).
  static std::optional<CopyWorker> open(const CopyJob& job, UniqueFd folder, UniqueFd lock);

  const CacheDir& folder() const { return folder_; }
  // Whether the folder was removed since it was opened (a removed directory
  // has no links left; one the system can no longer reach counts as removed).
  bool folder_removed() const;

  // Holds the copy's lock (it ends at once when another process holds it),
  // waits for the folder's turn, then compiles and stores the copy, unless it
  // is there, an earlier worker recorded that it cannot be made, or its plain
  // entry is gone. A compile that fails is recorded beside the plain entry.
  CopyOutcome run(const CopyCompiler& compiler);

 private:
  CopyWorker(const CopyJob& job, CacheDir folder, UniqueFd lock)
      : job_(job), folder_(std::move(folder)), lock_(std::move(lock)) {}

  const CopyJob& job_;
  CacheDir folder_;
  UniqueFd lock_;
};

}  // namespace lumivex::gpu::cache
