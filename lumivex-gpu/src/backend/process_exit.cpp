#include "backend/process_exit.hpp"

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <iostream>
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

// What the exit would have flushed after the handlers: the C streams and,
// for a host that unsynchronised them, the C++ ones.
void flush_standard_streams() {
  std::cout.flush();
  std::cerr.flush();
  std::clog.flush();
  std::wcout.flush();
  std::wcerr.flush();
  std::wclog.flush();
  std::fflush(nullptr);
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

// Whether everything in flight ended by the deadline; what had not, in
// `left`.
bool settle(std::chrono::steady_clock::time_point deadline, Left& left) {
  ExitState& s = state();
  int hooks = 0;
  {
    std::unique_lock lock(s.mutex, std::defer_lock);
    if (!lock_by(lock, deadline)) {
      left.lock = true;
      return false;
    }
    hooks = s.hook_count;
  }
  // The marks are driver calls (a fence, an empty submission) that a driver
  // may block for as long as its queue is full of compiles: made on a
  // thread of their own, they keep the wait's deadline. Where no thread can
  // start, they are made here.
  const auto close = [&s, hooks, deadline]() noexcept {
    bool whole = true;
    try {
      for (int i = 0; i < hooks; ++i) s.hooks[i].close(deadline);
    } catch (...) {
      whole = false;  // a device may be left unmarked: counted as busy
    }
    {
      std::lock_guard lock(s.mutex);
      s.marked = true;
      s.marked_whole = whole;
    }
    s.changed.notify_all();
  };
  try {
    std::thread(close).detach();
  } catch (...) {
    close();
  }
  {
    std::unique_lock lock(s.mutex, std::defer_lock);
    if (!lock_by(lock, deadline)) {
      left.lock = true;
      return false;
    }
    const bool ended = s.changed.wait_until(
        lock, deadline, [&] { return s.marked && s.threads == 0 && s.host_calls == 0; });
    left.threads = s.threads;
    left.host_calls = s.host_calls;
    left.devices = !s.marked || !s.marked_whole;
    if (!ended || !s.marked_whole) return false;
  }
  for (int i = 0; i < hooks; ++i) {
    if (!s.hooks[i].finished(deadline)) {
      left.devices = true;
      return false;
    }
  }
  return true;
}

// One line on the standard error, made on the stack and written at once:
// the exit must not allocate, and the host's streams may be buffered.
void tell_early_end(int status, const Left& left) {
  char what[160];
  if (left.lock) {
    std::snprintf(what, sizeof what, "a lock of its own was still held");
  } else if (left.threads > 0 && left.host_calls > 0) {
    std::snprintf(what, sizeof what,
                  "%d of its compile threads and %d of the host's calls into it were still "
                  "running",
                  left.threads, left.host_calls);
  } else if (left.threads > 0) {
    std::snprintf(what, sizeof what, "%d of its compile threads were still running", left.threads);
  } else if (left.host_calls > 0) {
    std::snprintf(what, sizeof what, "%d of the host's calls into it were still running",
                  left.host_calls);
  } else {
    std::snprintf(what, sizeof what, "the GPU driver was still compiling or running its work");
  }
  char line[512];
  const int n = std::snprintf(line, sizeof line,
                              "lumivex: %s %lld ms after the exit began, and the exit cannot "
                              "tear the driver down beneath them; ending the process now with "
                              "status %d, without the exit handlers and destructors left to run\n",
                              what, static_cast<long long>(kExitWait.count()), status);
  if (n <= 0) return;
  const size_t size = std::min(static_cast<size_t>(n), sizeof line - 1);
  for (size_t done = 0; done < size;) {
    const ssize_t w = write(STDERR_FILENO, line + done, size - done);
    if (w <= 0) return;
    done += static_cast<size_t>(w);
  }
}

void at_exit(int status, void*) {
  // Registered more than once: the latest registration runs first and does
  // the work.
  if (handled.exchange(true)) return;
  closing.store(true, std::memory_order_release);
  bool settled = false;
  Left left;
  try {
    settled = settle(std::chrono::steady_clock::now() + kExitWait, left);
  } catch (...) {
    // Not known to have settled: treated as still running.
    left.devices = true;
  }
  if (settled) return;
  flush_standard_streams();
  tell_early_end(status, left);
  _exit(status);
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
  ~ExitingThread() { (void)on_exit(&at_exit, nullptr); }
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

bool exiting() noexcept { return closing.load(std::memory_order_acquire); }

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
