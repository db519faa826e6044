#include "compile_thread.hpp"

#include <dlfcn.h>
#include <limits.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

namespace lumivex::gpu::detail {
namespace {

// Detached compile threads still running. Never destroyed: a thread that
// ends during the process's exit still finds it.
struct Running {
  std::mutex mutex;
  std::condition_variable done;
  int count = 0;
};

Running& running() {
  static Running* const r = new Running();
  return *r;
}

// Made when the first detached thread starts, so it is destroyed at exit
// before the statics that compiles use (which exist by then): it waits for
// the threads still compiling, so none runs while those are destroyed.
// Bounded: a compile that never ends does not hold the exit for ever.
struct WaitAtExit {
  ~WaitAtExit() {
    Running& r = running();
    std::unique_lock lock(r.mutex);
    r.done.wait_for(lock, std::chrono::minutes(2), [&] { return r.count == 0; });
  }
};

// Keeps this library mapped for the life of the process: a host that
// unloads its plug-ins while a compile thread runs must not unmap the code
// the thread is running. Best effort: where the library cannot be named it
// is the executable itself, which is never unloaded.
void pin_library() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&pin_library), &info) == 0 || info.dli_fname == nullptr) {
    return;
  }
  (void)dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);
}

// This library's thread-local data, all of it made by the first use of any.
thread_local volatile int tls_touch = 0;

// Room for what prepare_thread makes: the C++ runtime's exception state and
// this library's thread-local block are a few kilobytes.
constexpr size_t kThreadDataRoom = 64 * 1024;

// Makes the per-thread data that a compile may need on its way to an error.
// Where this library (and the C++ runtime with it) was loaded at run time,
// as a host loads a plug-in, the C library makes a thread's thread-local
// data at its first use, and ends the process when it cannot allocate it:
// a compile's first exception (an allocation failing deep in the compiler)
// would otherwise take the host down exactly when memory runs out. False,
// with nothing made, when even that room is not there: the thread then runs
// no work.
bool prepare_thread() {
  void* room = std::malloc(kThreadDataRoom);
  if (room == nullptr) return false;
  std::free(room);  // what follows allocates from the room just freed
  // The count lives in the C++ runtime's exception state; it is stored in
  // this library's thread-local data, so both are made (and the call, pure
  // to the compiler, is not dropped).
  tls_touch = std::uncaught_exceptions();
  return true;
}

// What escaped a thread's work: an exception leaving a thread's entry would
// end the process, so it ends here and its caller hears of it.
enum Escape : int { kNone = 0, kOutOfMemory = 1, kOther = 2 };

Escape run_guarded(const std::function<void()>& work) {
  try {
    work();
    return kNone;
  } catch (const std::bad_alloc&) {
    return kOutOfMemory;
  } catch (...) {
    return kOther;
  }
}

struct Borrowed {
  const std::function<void()>* work;
  std::atomic<size_t> ran{0};
  std::atomic<int> escaped{kNone};
};

void* run_borrowed(void* arg) {
  auto* b = static_cast<Borrowed*>(arg);
  if (!prepare_thread()) return nullptr;
  b->ran.fetch_add(1);
  if (const Escape e = run_guarded(*b->work); e != kNone) b->escaped.store(e);
  return nullptr;
}

struct Owned {
  std::function<void()> work;
  std::function<void()> failed;
};

void* run_owned(void* arg) {
  {
    std::unique_ptr<Owned> owned(static_cast<Owned*>(arg));
    if (!prepare_thread() || run_guarded(owned->work) != kNone) owned->failed();
  }  // what the work held is released before the thread counts as done
  Running& r = running();
  std::lock_guard lock(r.mutex);
  --r.count;
  r.done.notify_all();
  return nullptr;
}

GpuFault cannot_start(size_t stack_bytes, int error) {
  return GpuFault(GpuFault::Kind::Compile, "could not start a compile thread with a stack of " +
                                               std::to_string(stack_bytes) +
                                               " bytes: " + std::strerror(error));
}

// Starts one thread; the error number when it does not start.
int start(size_t stack_bytes, bool detached, void* (*entry)(void*), void* arg, pthread_t* out) {
  pthread_attr_t attr;
  if (int e = pthread_attr_init(&attr); e != 0) return e;
  if (stack_bytes < static_cast<size_t>(PTHREAD_STACK_MIN)) stack_bytes = PTHREAD_STACK_MIN;
  int e = pthread_attr_setstacksize(&attr, stack_bytes);
  if (e == 0 && detached) e = pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  if (e == 0) e = pthread_create(out, &attr, entry, arg);
  pthread_attr_destroy(&attr);
  return e;
}

}  // namespace

GpuResult<void> run_with_stack(size_t stack_bytes, const std::function<void()>& work) {
  return run_parallel(stack_bytes, 1, work);
}

GpuResult<void> run_parallel(size_t stack_bytes, size_t threads,
                             const std::function<void()>& worker) {
  std::vector<pthread_t> started;
  started.reserve(threads);
  Borrowed borrowed;
  borrowed.work = &worker;
  int error = 0;
  for (size_t i = 0; i < threads; ++i) {
    pthread_t t;
    error = start(stack_bytes, false, &run_borrowed, &borrowed, &t);
    if (error != 0) break;
    started.push_back(t);
  }
  for (pthread_t t : started) pthread_join(t, nullptr);
  if (started.empty() && threads > 0) return std::unexpected(cannot_start(stack_bytes, error));
  if (borrowed.ran.load() == 0 && threads > 0) return std::unexpected(cannot_prepare());
  switch (borrowed.escaped.load()) {
    case kOutOfMemory:
      return fault(GpuFault::Kind::OutOfMemory, "a compile thread ran out of host memory");
    case kOther:
      return fault(GpuFault::Kind::Compile, "a compile thread's work failed");
    default:
      return {};
  }
}

GpuFault cannot_prepare() {
  return GpuFault(GpuFault::Kind::OutOfMemory,
                  "a compile thread started without the memory for its thread-local data");
}

GpuResult<void> start_detached(size_t stack_bytes, std::function<void()> work,
                               std::function<void()> failed) {
  static const bool pinned = (pin_library(), true);
  static WaitAtExit wait_at_exit;
  (void)pinned;
  auto owned = std::make_unique<Owned>(Owned{std::move(work), std::move(failed)});
  Running& r = running();
  {
    std::lock_guard lock(r.mutex);
    ++r.count;
  }
  pthread_t t;
  if (int e = start(stack_bytes, true, &run_owned, owned.get(), &t); e != 0) {
    std::lock_guard lock(r.mutex);
    --r.count;
    return std::unexpected(cannot_start(stack_bytes, e));
  }
  owned.release();  // the thread owns it now
  return {};
}

}  // namespace lumivex::gpu::detail
