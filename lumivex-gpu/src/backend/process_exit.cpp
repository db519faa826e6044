#include "backend/process_exit.hpp"

#include <dlfcn.h>
#include <link.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <new>
#include <thread>

namespace lumivex::gpu::backend {
namespace {

// A hook per back end at most.
constexpr int kMaxHooks = 4;

// Never destroyed: threads that end during the exit, and the handler, still
// find it. The hooks are a fixed array so the handler allocates nothing to
// read them.
struct ExitState {
  // The handler takes it with the deadline of its wait (lock_by): a timed
  // mutex would need condition_variable_any, which allocates when it is
  // made, and nothing here may.
  std::mutex mutex;
  std::condition_variable changed;  // a thread or a host call ended
  int threads = 0;                  // our detached threads still running
  int host_calls = 0;               // the host's calls into the plug-in in progress
  ExitHook hooks[kMaxHooks] = {};
  int hook_count = 0;
  bool marked = false;        // the hooks' close() ended, during the exit
  bool marked_whole = false;  // and threw nothing
  bool registered = false;
  unsigned long long registered_at = 0;  // the loader's count of loads then
};

// Made in place: nothing here allocates, so guard_exit cannot run out of
// memory.
ExitState& state() {
  alignas(ExitState) static unsigned char storage[sizeof(ExitState)];
  static ExitState* const s = new (storage) ExitState();
  return *s;
}

// Plain atomics: nothing to destroy at the exit.
std::atomic<bool> closing{false};
std::atomic<bool> handled{false};
// Stretches in which the driver makes statics of its own
// (DriverStaticsInMaking).
std::atomic<int> statics_in_making{0};

// What the exiting thread's own registration hands the handler, so it knows
// it runs before every other handler and destructor.
char registered_by_exiting_thread;

// How many objects the dynamic loader has loaded since the process began.
unsigned long long loads_so_far() {
  unsigned long long adds = 0;
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t size, void* out) -> int {
        if (size >= offsetof(dl_phdr_info, dlpi_adds) + sizeof(info->dlpi_adds)) {
          *static_cast<unsigned long long*>(out) = info->dlpi_adds;
        }
        return 1;  // the count is the same in every entry
      },
      &adds);
  return adds;
}

// Keeps this library mapped for the life of the process: the handler is its
// code, and a host that unloads its plug-ins while a compile thread runs
// must not unmap the code the thread is running. The plug-in is linked to
// stay loaded from its first load on (-z nodelete); this keeps any other
// shared object that holds this code as well. Best effort: where the
// library cannot be named it is the executable itself, which is never
// unloaded.
void pin_library() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&pin_library), &info) == 0 || info.dli_fname == nullptr) {
    return;
  }
  (void)dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);
}

// Joins `thread` if it ends by the deadline, trying every millisecond;
// whether it did. One that did not is left to the process's end, which
// comes next. Tried, not waited for with a timeout: a thread already ended
// is joined at once however late, and the steady clock keeps the deadline
// whatever the wall clock does.
bool join_by(pthread_t thread, std::chrono::steady_clock::time_point deadline) {
  while (pthread_tryjoin_np(thread, nullptr) != 0) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// What the exit would have flushed after the handlers: the standard output
// and error, each only when no other thread holds its lock (a thread of the
// host's in the middle of a write, or blocked on a full pipe, holds it for
// as long), on a thread of its own that the handler waits for until the
// deadline: a flush of ours may block on a full pipe too. Never
// fflush(nullptr), which waits for the lock of every stream the host has
// open. The C++ standard streams write through these unless the host
// unsynchronised them, and then have no lock to try: their buffers are
// left, as a host's streams on its other threads are. Where no thread can
// start, nothing is flushed: the line is written already.
void flush_standard_streams(std::chrono::steady_clock::time_point deadline) {
  const auto flush = [](void*) -> void* {
    for (FILE* stream : {stdout, stderr}) {
      if (ftrylockfile(stream) != 0) continue;
      (void)fflush_unlocked(stream);
      funlockfile(stream);
    }
    return nullptr;
  };
  pthread_t thread;
  if (pthread_create(&thread, nullptr, flush, nullptr) != 0) return;
  (void)join_by(thread, deadline);
}

// What was still running when the wait ended, for the line the handler
// writes.
struct Left {
  bool lock = false;     // this file's lock was not had by the deadline
  int threads = 0;       // our compile threads
  int host_calls = 0;    // the host's calls into the plug-in
  bool devices = false;  // a device's work (or its mark) not finished
};

// Takes `lock` by the deadline, trying every millisecond; whether it did.
bool lock_by(std::unique_lock<std::mutex>& lock, std::chrono::steady_clock::time_point deadline) {
  while (!lock.try_lock()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// The marks of every back end's devices, made on a thread of their own
// (settle says why). Never destroyed, and allocated nowhere: the handler's
// one job.
struct MarkJob {
  int hooks = 0;
  std::chrono::steady_clock::time_point deadline;
};
MarkJob mark_job;

void* mark_devices(void*) {
  ExitState& s = state();
  bool whole = true;
  try {
    for (int i = 0; i < mark_job.hooks; ++i) s.hooks[i].close(mark_job.deadline);
  } catch (...) {
    whole = false;  // a device may be left unmarked: counted as busy
  }
  {
    std::lock_guard lock(s.mutex);
    s.marked = true;
    s.marked_whole = whole;
  }
  s.changed.notify_all();
  return nullptr;
}

// Whether everything in flight ended by the deadline; what had not, in
// `left`.
bool settle(std::chrono::steady_clock::time_point deadline, Left& left) {
  ExitState& s = state();
  {
    std::unique_lock lock(s.mutex, std::defer_lock);
    if (!lock_by(lock, deadline)) {
      left.lock = true;
      return false;
    }
    mark_job.hooks = s.hook_count;
    mark_job.deadline = deadline;
  }
  // The marks are driver calls (a fence, an empty submission) that a driver
  // may block for as long as its queue is full of compiles: made on a
  // thread of their own, they keep the wait's deadline. The thread is
  // joined by the deadline, so none of ours runs on once the exit goes on;
  // one still blocked then ends with the process. Where no thread can
  // start, they are made here.
  pthread_t marking;
  const bool on_thread = pthread_create(&marking, nullptr, &mark_devices, nullptr) == 0;
  if (!on_thread) (void)mark_devices(nullptr);
  bool ended = false;
  {
    std::unique_lock lock(s.mutex, std::defer_lock);
    if (!lock_by(lock, deadline)) {
      left.lock = true;
      return false;
    }
    ended = s.changed.wait_until(lock, deadline,
                                 [&] { return s.marked && s.threads == 0 && s.host_calls == 0; });
    left.threads = s.threads;
    left.host_calls = s.host_calls;
    left.devices = !s.marked || !s.marked_whole;
    ended = ended && s.marked_whole;
  }
  if (on_thread && !join_by(marking, deadline)) {
    left.devices = true;
    return false;
  }
  if (!ended) return false;
  for (int i = 0; i < mark_job.hooks; ++i) {
    if (!s.hooks[i].finished(deadline)) {
      left.devices = true;
      return false;
    }
  }
  return true;
}

// Writes `line` to the standard error at once, past the stream's buffer and
// lock: the exit must not allocate, and the host's streams may be buffered
// or held by another thread.
void write_line(const char* line, int n, size_t capacity) {
  if (n <= 0) return;
  const size_t size = std::min(static_cast<size_t>(n), capacity - 1);
  for (size_t done = 0; done < size;) {
    const ssize_t w = write(STDERR_FILENO, line + done, size - done);
    if (w <= 0) return;
    done += static_cast<size_t>(w);
  }
}

// "1 of them was", "2 of them were".
const char* was_were(int count) { return count == 1 ? "was" : "were"; }

// The line of an early end after the wait: what was still running.
void tell_early_end(int status, const Left& left) {
  char what[192];
  if (left.lock) {
    std::snprintf(what, sizeof what, "a lock of its own was still held");
  } else if (left.threads > 0 && left.host_calls > 0) {
    std::snprintf(what, sizeof what,
                  "%d of its compile threads and %d of the host's calls into it were still "
                  "running",
                  left.threads, left.host_calls);
  } else if (left.threads > 0) {
    std::snprintf(what, sizeof what, "%d of its compile threads %s still running", left.threads,
                  was_were(left.threads));
  } else if (left.host_calls > 0) {
    std::snprintf(what, sizeof what, "%d of the host's calls into it %s still running",
                  left.host_calls, was_were(left.host_calls));
  } else {
    std::snprintf(what, sizeof what, "the GPU driver was still compiling or running its work");
  }
  char line[512];
  const int n = std::snprintf(line, sizeof line,
                              "lumivex: %s %lld ms after the exit began, and the exit cannot "
                              "tear the driver down beneath them; ending the process now with "
                              "status %d, without the exit handlers and destructors left to run\n",
                              what, static_cast<long long>(kExitWait.count()), status);
  write_line(line, n, sizeof line);
}

// The line of an early end at once: the exit came on another thread while
// the driver made statics of its own.
void tell_driver_setting_up(int status) {
  char line[512];
  const int n = std::snprintf(line, sizeof line,
                              "lumivex: the exit began while the GPU driver was setting itself "
                              "up (loading, opening a device or priming its compiler), and the "
                              "exit cannot tear it down beneath it; ending the process now with "
                              "status %d, without the exit handlers and destructors left to run\n",
                              status);
  write_line(line, n, sizeof line);
}

// Ends the process with the host's status, the line written first.
[[noreturn]] void end_early(int status, std::chrono::steady_clock::time_point flush_by) {
  flush_standard_streams(flush_by);
  _exit(status);
}

void at_exit(int status, void* registered_by) {
  // Registered more than once: the latest registration runs first and does
  // the work.
  if (handled.exchange(true)) return;
  closing.store(true, std::memory_order_release);
  // Registered by a guard_exit, the handler runs after whatever was
  // registered since, which an exit on another thread destroys first: a
  // driver making statics of its own may have had them destroyed beneath it
  // already, and must not be let run on, not even for a flush of the
  // standard streams (a flush on a thread of its own, about 10 ms, let 5 of
  // 82 such exits crash; 0 of 82 without it). The host's buffered output is
  // left, as the crash would have left it.
  if (registered_by != &registered_by_exiting_thread &&
      statics_in_making.load(std::memory_order_acquire) > 0) {
    tell_driver_setting_up(status);
    _exit(status);
  }
  bool settled = false;
  Left left;
  try {
    settled = settle(std::chrono::steady_clock::now() + kExitWait, left);
  } catch (...) {
    // Not known to have settled: treated as still running.
    left.devices = true;
  }
  if (settled) return;
  tell_early_end(status, left);
  end_early(status, std::chrono::steady_clock::now() + kFlushWait);
}

// Registers the handler from the exiting thread's own thread-local
// destructors, which the C library runs at the very start of exit(), before
// any handler: registered then, it is the latest and runs first. A
// registration made earlier runs after everything registered since, and
// libraries keep registering: LLVM makes statics of its own at its first
// compiles on the driver's queue thread, and so does code of ours on compile
// threads, and those destructors would run before the handler and beneath
// the compiles it waits for. Where the thread ends without the process's
// exit (a main thread leaving by pthread_exit), the handler just waits for
// the exit that comes later.
struct ExitingThread {
  ExitingThread() = default;
  ExitingThread(const ExitingThread&) = delete;
  ExitingThread& operator=(const ExitingThread&) = delete;
  ~ExitingThread() { (void)on_exit(&at_exit, &registered_by_exiting_thread); }
};

// The main thread is the one a host's exit runs on: returning from main,
// or a script's exit. An exit on another thread finds the handlers
// registered by guard_exit only.
void watch_main_thread() {
  if (gettid() != getpid()) return;
  thread_local ExitingThread watch;
  (void)&watch;
}

}  // namespace

void add_exit_hook(ExitHook hook) {
  ExitState& s = state();
  std::lock_guard lock(s.mutex);
  if (s.hook_count < kMaxHooks) s.hooks[s.hook_count++] = hook;
}

void guard_exit(bool again) noexcept {
  try {
    watch_main_thread();
  } catch (...) {
    // Without the memory for it the registrations below still stand.
  }
  ExitState& s = state();
  const unsigned long long loads = loads_so_far();
  std::lock_guard lock(s.mutex);
  if (s.registered && s.registered_at == loads && !again) return;
  pin_library();
  if (on_exit(&at_exit, nullptr) == 0) {
    s.registered = true;
    s.registered_at = loads;
  }
}

void register_exit_handler_again() noexcept {
  // The library is pinned and the state made by the guard_exit before
  // every stretch of the driver's; the loader's count is left, so the next
  // guard_exit after a load registers as before. Not once the handler ran:
  // a registration after it would run it for nothing.
  if (handled.load(std::memory_order_acquire)) return;
  (void)on_exit(&at_exit, nullptr);
}

bool exiting() noexcept { return closing.load(std::memory_order_acquire); }

DriverStaticsInMaking::DriverStaticsInMaking() noexcept {
  statics_in_making.fetch_add(1, std::memory_order_acq_rel);
}

DriverStaticsInMaking::~DriverStaticsInMaking() {
  // Registered after what was made, before the mark is taken off: an exit
  // in between finds the handler after those statics.
  guard_exit(true);
  statics_in_making.fetch_sub(1, std::memory_order_acq_rel);
}

GpuFault exiting_fault(GpuFault::Kind kind, const std::string& what) {
  return GpuFault(kind, what + " refused: the process is exiting");
}

bool host_call_began() noexcept {
  ExitState& s = state();
  std::lock_guard lock(s.mutex);
  ++s.host_calls;
  return exiting();
}

void host_call_ended() noexcept {
  ExitState& s = state();
  {
    std::lock_guard lock(s.mutex);
    --s.host_calls;
  }
  s.changed.notify_all();
}

bool thread_starting() {
  ExitState& s = state();
  std::lock_guard lock(s.mutex);
  // Read under the lock: the handler's wait, which reads the count under it
  // after closing, sees every thread counted before that.
  if (exiting()) return false;
  ++s.threads;
  return true;
}

void thread_ended() {
  ExitState& s = state();
  {
    std::lock_guard lock(s.mutex);
    --s.threads;
  }
  s.changed.notify_all();
}

}  // namespace lumivex::gpu::backend
