#include "cache/copy_worker.hpp"

#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <memory>

#include "backend.hpp"
#include "cache/copy_marks.hpp"
#include "cache/disk_cache.hpp"
#include "compile_thread.hpp"
#include "kernel_build.hpp"
#include "lumivex/gpu/config.hpp"

namespace lumivex::gpu::detail {
namespace {

// Ten minutes: the largest kernel's optimised compile takes seconds, and a
// niced helper on a loaded machine may take minutes over it.
constexpr std::chrono::minutes kCompileBound{10};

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

CopyOutcome CopyWorker::run() {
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

  const Compiler& compiler = vulkan_compiler();
  if (auto ready = set_up_compiler(compiler); !ready) {
    // Not the copy's fault: the next run's helper may set up.
    return CopyOutcome::CompileFailed;
  }
  KernelSpec spec;
  spec.name = job_.kernel;
  auto blob = std::make_shared<GpuResult<std::vector<std::byte>>>(
      fault(GpuFault::Kind::Compile, "the copy's compile did not run"));
  auto source = std::make_shared<const std::string>(job_.source);
  auto owned_spec = std::make_shared<const KernelSpec>(spec);
  auto ran = run_with_stack(
      runtime_config().compile_thread_stack,
      {.what = "the optimised copy of kernel " + job_.kernel,
       .run = [blob, source, owned_spec,
               &compiler] { *blob = compiler.compile_optimised(*owned_spec, *source); }},
      kCompileBound);
  if (!ran || !*blob) {
    (void)record_copy_failure(folder_, job_.copy_key,
                              !ran ? ran.error().chain() : blob->error().chain());
    return CopyOutcome::CompileFailed;
  }
  // Only while the plain entry is there: a cache cleared meanwhile stays
  // cleared, and the folder is the one opened, never one made since.
  if (folder_removed() || !disk_cache_load_in(folder_, job_.plain_key)) {
    return CopyOutcome::NoPlainEntry;
  }
  if (!disk_cache_store_in(folder_, job_.copy_key, **blob)) return CopyOutcome::NotStored;
  return CopyOutcome::Stored;
}

}  // namespace lumivex::gpu::detail
