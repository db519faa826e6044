#include "compile_thread.hpp"

#include <dlfcn.h>
#include <limits.h>
#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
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

void* run_borrowed(void* arg) {
  (*static_cast<const std::function<void()>*>(arg))();
  return nullptr;
}

void* run_owned(void* arg) {
  {
    std::unique_ptr<std::function<void()>> work(static_cast<std::function<void()>*>(arg));
    (*work)();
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
  int error = 0;
  for (size_t i = 0; i < threads; ++i) {
    pthread_t t;
    error =
        start(stack_bytes, false, &run_borrowed, const_cast<std::function<void()>*>(&worker), &t);
    if (error != 0) break;
    started.push_back(t);
  }
  for (pthread_t t : started) pthread_join(t, nullptr);
  if (started.empty() && threads > 0) return std::unexpected(cannot_start(stack_bytes, error));
  return {};
}

GpuResult<void> start_detached(size_t stack_bytes, std::function<void()> work) {
  static const bool pinned = (pin_library(), true);
  static WaitAtExit wait_at_exit;
  (void)pinned;
  auto owned = std::make_unique<std::function<void()>>(std::move(work));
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
