#include "cache/optimised_copy.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <utility>

#include "cache/disk_cache.hpp"
#include "compile_thread.hpp"
#include "lumivex/gpu/config.hpp"

namespace lumivex::gpu::detail {
namespace {

struct Job {
  const Compiler* compiler;  // a back end's process-wide compiler
  OwnedSpec spec;
  std::string source;
  std::filesystem::path dir;
  KernelKey plain_key;
  KernelKey key;
};

// Never destroyed: the worker may still look at it during the exit.
struct Queue {
  std::mutex mutex;
  std::condition_variable idle;
  std::deque<Job> jobs;
  std::set<std::pair<uint64_t, uint64_t>> queued;  // keys queued or being made
  bool working = false;                            // the worker thread runs
};

Queue& queue() {
  static Queue* const q = new Queue();
  return *q;
}

// Set when the process exits: the worker then takes no further job, so the
// exit waits for one copy at most.
std::atomic<bool> exiting{false};

struct ExitWatch {
  ~ExitWatch() { exiting.store(true); }
};

void work() {
  // Behind every thread that serves a user: a copy is for later runs.
  (void)setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 19);
  Queue& q = queue();
  std::optional<Job> job;
  for (;;) {
    {
      std::lock_guard lock(q.mutex);
      if (job) q.queued.erase({job->key.high, job->key.low});
      if (q.jobs.empty() || exiting.load()) {
        q.jobs.clear();
        q.queued.clear();
        q.working = false;
        q.idle.notify_all();
        return;
      }
      job.reset();
      job.emplace(std::move(q.jobs.front()));
      q.jobs.pop_front();
    }
    auto blob = job->compiler->compile_optimised(job->spec.get(), job->source);
    // Kept only beside its plain entry: a cache removed or tidied meanwhile
    // is not made again for a copy.
    if (blob && disk_cache_load(job->dir, job->plain_key)) {
      disk_cache_store(job->dir, job->key, *blob);
    }
  }
}

void stop_working() {
  Queue& q = queue();
  std::lock_guard lock(q.mutex);
  q.jobs.clear();
  q.queued.clear();
  q.working = false;
  q.idle.notify_all();
}

}  // namespace

std::optional<KernelKey> optimised_copy_key(const DeviceKernels& device,
                                            const std::string& source) {
  const std::string identity = device.compiler().optimised_identity();
  if (identity.empty()) return std::nullopt;
  return disk_cache_key(device.props().backend, device.props().identity, identity, source);
}

bool worth_a_copy(std::span<const std::byte> plain) { return plain.size() >= kCopyFromBytes; }

void queue_optimised_copy(const DeviceKernels& device, const KernelSpec& spec,
                          const std::string& source, const std::filesystem::path& dir,
                          const KernelKey& plain_key, const KernelKey& copy_key) {
  if (exiting.load()) return;
  Queue& q = queue();
  {
    std::lock_guard lock(q.mutex);
    if (!q.queued.insert({copy_key.high, copy_key.low}).second) return;
    q.jobs.push_back(Job{&device.compiler(), OwnedSpec(spec), source, dir, plain_key, copy_key});
    if (q.working) return;
    q.working = true;
  }
  auto started = start_detached(runtime_config().compile_thread_stack, &work, &stop_working);
  // Made after the first detached thread, so destroyed before the exit waits
  // for those threads.
  static ExitWatch watch;
  if (!started) stop_working();
}

void wait_for_optimised_copies() {
  Queue& q = queue();
  std::unique_lock lock(q.mutex);
  q.idle.wait(lock, [&] { return !q.working; });
}

}  // namespace lumivex::gpu::detail
