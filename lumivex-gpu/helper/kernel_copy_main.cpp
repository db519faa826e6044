// lumivex-kernel-copy: makes one optimised copy for the kernel cache, in a
// process of its own, so that the process that asked for it never waits for
// it (see src/cache/copy_process.hpp). Installed beside the plug-in, which
// starts it by its absolute path.
//
// Usage: lumivex-kernel-copy make-optimised-copy, with the job readable on
// descriptor 3. Its first step starts the worker and ends at once; the
// worker, nobody's child, runs at the lowest priority, bounded in processor
// time and in life, and ends with the copy stored or given up. Exit status
// of the worker: see CopyOutcome; 2 for a call that is not a job.
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "cache/copy_job.hpp"
#include "cache/copy_process.hpp"

namespace {

using namespace lumivex::gpu::detail;

// The largest kernel's optimised compile takes seconds of processor time; a
// compile that takes minutes is stuck, and is ended by the system.
constexpr rlim_t kCpuSeconds = 180;
// However long it waits for its turn or for the processor on a loaded
// machine, a worker does not outlive this.
constexpr unsigned kLifeSeconds = 30 * 60;
constexpr off_t kMaxJobBytes = 64 << 20;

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

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 || std::strcmp(argv[1], kCopyHelperVerb) != 0) return 2;
  // Nothing of the starter's but the job, whatever it left open.
  (void)::close_range(kCopyJobFd + 1, ~0u, 0);
  pid_t worker = ::fork();
  if (worker < 0) ::_exit(2);
  if (worker > 0) ::_exit(0);

  (void)::setpriority(PRIO_PROCESS, 0, 19);
  const rlimit cpu{kCpuSeconds, kCpuSeconds + 10};
  (void)::setrlimit(RLIMIT_CPU, &cpu);
  ::alarm(kLifeSeconds);

  std::vector<std::byte> bytes;
  const bool read = read_job(bytes);
  ::close(kCopyJobFd);
  if (!read) ::_exit(2);
  const auto job = decode_copy_job(bytes);
  if (!job) ::_exit(2);
  // _exit: no static destructors run under a compile thread that a bound
  // left running.
  ::_exit(static_cast<int>(make_optimised_copy(*job)));
}
