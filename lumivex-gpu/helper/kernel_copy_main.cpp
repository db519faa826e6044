// lumivex-kernel-copy: makes one optimised copy for the kernel cache, in a
// process of its own, so that the process that asked for it never waits for
// it (see src/cache/copy_process.hpp). Installed beside the plug-in, which
// starts it by its absolute path.
//
// Usage: lumivex-kernel-copy make-optimised-copy, with the job readable on
// descriptor 3, the copy's lock, held, on descriptor 4 and the kernel folder
// open on descriptor 5. Its first step reads the job, refuses one of another
// build, starts the worker and ends at once; its exit status says which
// (kHelperStarted, kHelperNotAJob, kHelperOtherBuild, kHelperNoWorker). The
// worker, nobody's child, runs in "/" at the lowest priority, bounded in
// processor time and in life, unable to leave a core file, holding only the
// kernel folder it works in and the copy's lock; it ends with the copy stored
// or given up (see CopyOutcome), at once when the copy is there or another
// process has it, and when its kernel folder is removed.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "backend/backend.hpp"
#include "cache/copy_job.hpp"
#include "cache/copy_marks.hpp"
#include "cache/copy_process.hpp"
#include "cache/copy_worker.hpp"
#include "codegen/glsl.hpp"
#include "compile/copy_compiler.hpp"

namespace {

using namespace lumivex::gpu::cache;
using namespace std::chrono_literals;

// The largest kernel's optimised compile takes seconds of processor time; a
// compile that takes minutes is stuck, and is ended by the system.
constexpr rlim_t kCpuSeconds = 180;
// However long it waits for its turn or for the processor on a loaded
// machine, a worker does not outlive this.
constexpr unsigned kLifeSeconds = 30 * 60;
constexpr off_t kMaxJobBytes = 64 << 20;
// How often the worker looks whether its kernel folder is still there.
constexpr auto kRemovalPoll = 200ms;

bool read_job(std::vector<std::byte>& out) {
  struct stat st {};
  if (::fstat(kCopyJobFd, &st) != 0 || st.st_size <= 0 || st.st_size > kMaxJobBytes) return false;
  out.resize(static_cast<size_t>(st.st_size));
  size_t done = 0;
  while (done < out.size()) {
    const ssize_t r =
        ::pread(kCopyJobFd, out.data() + done, out.size() - done, static_cast<off_t>(done));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    done += static_cast<size_t>(r);
  }
  return true;
}

// The processor-time bound, lowered never raised: a limit the starter set
// lower stays (and the soft limit stays below the hard one, so the worker
// hears of it before the system kills it).
void bound_processor_time() {
  rlimit now{};
  if (::getrlimit(RLIMIT_CPU, &now) != 0) return;
  rlim_t soft = std::min(now.rlim_cur, kCpuSeconds);
  rlim_t hard = now.rlim_max == RLIM_INFINITY ? soft + 10 : std::min(now.rlim_max, soft + 10);
  if (soft >= hard && hard > 1) soft = hard - 1;
  const rlimit bound{.rlim_cur = soft, .rlim_max = hard};
  (void)::setrlimit(RLIMIT_CPU, &bound);
}

// Written by the signal handler when the processor-time bound strikes: a
// compile that used it all would use it all again.
const PreparedCopyFailure* g_cpu_bound_failure = nullptr;

extern "C" void on_cpu_bound(int) {
  if (const PreparedCopyFailure* record = g_cpu_bound_failure) record->write();
  ::_exit(static_cast<int>(CopyOutcome::CompileFailed));
}

[[noreturn]] void work(const CopyJob& job) {
  (void)::setpriority(PRIO_PROCESS, 0, 19);
  bound_processor_time();
  ::alarm(kLifeSeconds);

  auto worker =
      CopyWorker::open(job, lumivex::UniqueFd(kCopyFolderFd), lumivex::UniqueFd(kCopyLockFd));
  if (!worker) ::_exit(static_cast<int>(CopyOutcome::NoPlainEntry));
  // A cache removed (and perhaps made again by a later run, whose own
  // helper makes the copy there) ends this worker, whatever it is doing.
  try {
    std::thread([&worker] {
      for (;;) {
        std::this_thread::sleep_for(kRemovalPoll);
        if (worker->folder_removed()) ::_exit(static_cast<int>(CopyOutcome::CacheRemoved));
      }
    }).detach();
  } catch (...) {
    // No thread to spare: the worker still looks once more before it
    // compiles and before it stores.
  }

  rlimit cpu{};
  (void)::getrlimit(RLIMIT_CPU, &cpu);
  static const PreparedCopyFailure record(
      worker->folder(), job.copy_key,
      "the helper's worker used its " + std::to_string(cpu.rlim_cur) +
          " s of processor time before the optimised compile of kernel " + job.kernel + " ended");
  g_cpu_bound_failure = &record;
  struct sigaction on_cpu {};
  on_cpu.sa_handler = on_cpu_bound;
  sigemptyset(&on_cpu.sa_mask);
  (void)::sigaction(SIGXCPU, &on_cpu, nullptr);

  // _exit: no static destructors run under a compile thread that a bound
  // left running.
  ::_exit(static_cast<int>(worker->run(lumivex::gpu::compile::vulkan_copy_compiler())));
}

}  // namespace

int main(int argc, char** argv) {
  // Before anything else: the starter's working directory is not pinned,
  // and no core file is left anywhere, whatever ends this process.
  (void)::chdir("/");
  const rlimit no_core{.rlim_cur = 0, .rlim_max = 0};
  (void)::setrlimit(RLIMIT_CORE, &no_core);
  if (argc != 2 || std::strcmp(argv[1], kCopyHelperVerb) != 0) return kHelperNotAJob;
  // Nothing of the starter's but the job, the copy's lock and its folder,
  // whatever it left open.
  (void)::close_range(kCopyFolderFd + 1, ~0u, 0);
  struct stat lock {};
  struct stat folder {};
  if (::fstat(kCopyLockFd, &lock) != 0 || !S_ISREG(lock.st_mode) ||
      ::fstat(kCopyFolderFd, &folder) != 0 || !S_ISDIR(folder.st_mode)) {
    ::_exit(kHelperNotAJob);
  }

  std::vector<std::byte> bytes;
  const bool read = read_job(bytes);
  ::close(kCopyJobFd);
  if (!read) ::_exit(kHelperNotAJob);
  const auto job = decode_copy_job(bytes);
  if (!job) ::_exit(kHelperNotAJob);
  if (!job_of_this_build(*job, lumivex::gpu::codegen::vulkan_compiler().optimised_identity())) {
    ::_exit(kHelperOtherBuild);
  }

  const pid_t worker = ::fork();
  if (worker < 0) ::_exit(kHelperNoWorker);
  if (worker > 0) ::_exit(kHelperStarted);
  work(*job);
}
