#include "compile/compile_thread.hpp"

#include <limits.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "backend/process_exit.hpp"
#include "backend/wait_bound.hpp"

namespace lumivex::gpu::compile {
namespace {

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

struct Owned {
  std::function<void()> work;
  std::function<void()> failed;
};

void* run_owned(void* arg) {
  {
    std::unique_ptr<Owned> owned(static_cast<Owned*>(arg));
    if (!prepare_thread() || run_guarded(owned->work) != kNone) owned->failed();
  }  // what the work held is released before the thread counts as done
  backend::thread_ended();
  return nullptr;
}

GpuFault cannot_start(size_t stack_bytes, int error) {
  // pthread_create says EAGAIN when the stack cannot be mapped: under an
  // address-space limit that means memory.
  const std::string why = error == EAGAIN ? "not enough memory or threads left for it (" +
                                                std::string(std::strerror(error)) + ")"
                                          : std::string(std::strerror(error));
  return GpuFault(GpuFault::Kind::Compile, "could not start a compile thread with a stack of " +
                                               std::to_string(stack_bytes) + " bytes: " + why);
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

enum TaskState : uint8_t { kWaiting, kRunning, kDone };

// One call of run_tasks, shared by its caller and its threads: the caller may
// stop waiting while threads still run.
struct TaskRun {
  explicit TaskRun(std::vector<CompileTask> t) : tasks(std::move(t)), state(tasks.size()) {}

  std::vector<CompileTask> tasks;
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<TaskState> state;  // kWaiting at first
  size_t next = 0;               // the next task to take
  size_t finished = 0;
  size_t live = 0;  // threads started and not yet ended
  size_t ran = 0;   // threads that made their thread-local data and took tasks
  Escape escaped = kNone;
  size_t escaped_task = 0;
};

// A thread's loop: takes tasks until none is left. Allocates nothing of its
// own, so memory running out is met only inside a task.
void run_on_thread(TaskRun& run) {
  {
    std::lock_guard lock(run.mutex);
    ++run.ran;
  }
  for (;;) {
    size_t i = 0;
    {
      std::lock_guard lock(run.mutex);
      // Once the exit has begun no task starts: the exit waits for the
      // threads still compiling.
      if (run.next == run.tasks.size() || backend::exiting()) return;
      i = run.next++;
      run.state[i] = kRunning;
    }
    const Escape e = run_guarded(run.tasks[i].run);
    // What the task held (a device and its kernels, say) is released before
    // its caller hears it is done, so the caller finds it released.
    run.tasks[i].run = nullptr;
    std::lock_guard lock(run.mutex);
    run.state[i] = kDone;
    ++run.finished;
    if (e != kNone && run.escaped == kNone) {
      run.escaped = e;
      run.escaped_task = i;
    }
    run.changed.notify_all();
  }
}

// Allocates nothing: it also runs for a thread that had no memory at all.
void thread_ended(TaskRun& run) {
  std::lock_guard lock(run.mutex);
  --run.live;
  run.changed.notify_all();
}

// Called with the run's lock held.
GpuFault timed_out(const TaskRun& run, std::chrono::milliseconds bound) {
  std::vector<const std::string*> running;
  for (size_t i = 0; i < run.tasks.size(); ++i) {
    if (run.state[i] == kRunning) running.push_back(&run.tasks[i].what);
  }
  std::string message = "compiling " + (running.empty() ? std::string("kernels") : *running[0]) +
                        " timed out after " + seconds_text(bound);
  for (size_t i = 1; i < running.size(); ++i) {
    message += (i == 1 ? "; still compiling too: " : ", ") + *running[i];
  }
  return GpuFault(GpuFault::Kind::Compile, message);
}

// This library's thread-local data, all of it made by the first use of any.
thread_local volatile int tls_touch = 0;

// Room for what prepare_thread makes: the C++ runtime's exception state and
// this library's thread-local block are a few kilobytes.
constexpr size_t kThreadDataRoom = 64 * 1024;

}  // namespace

bool prepare_thread() noexcept {
  void* room = std::malloc(kThreadDataRoom);
  if (room == nullptr) return false;
  std::free(room);  // what follows allocates from the room just freed
  // The count lives in the C++ runtime's exception state; it is stored in
  // this library's thread-local data, so both are made (and the call, pure
  // to the compiler, is not dropped).
  tls_touch = std::uncaught_exceptions();
  return true;
}

GpuResult<void> run_tasks(size_t stack_bytes, size_t threads, std::vector<CompileTask> tasks,
                          std::chrono::milliseconds bound,
                          const std::function<void()>& while_waiting) {
  if (tasks.empty()) return {};
  threads = std::clamp<size_t>(threads, 1, tasks.size());
  auto run = std::make_shared<TaskRun>(std::move(tasks));
  std::optional<GpuFault> not_started;
  size_t started = 0;
  for (size_t i = 0; i < threads; ++i) {
    {
      std::lock_guard lock(run->mutex);
      ++run->live;
    }
    auto ok = start_detached(
        stack_bytes,
        [run] {
          run_on_thread(*run);
          thread_ended(*run);
        },
        [run] { thread_ended(*run); });
    if (!ok) {
      thread_ended(*run);
      not_started = ok.error();
      break;
    }
    ++started;
  }
  // What a failure that is no task's own is the failure of.
  const size_t n = run->tasks.size();
  const std::string all =
      "compiling " + run->tasks[0].what + (n > 1 ? " and " + std::to_string(n - 1) + " more" : "");
  std::unique_lock lock(run->mutex);
  if (started == 0) return std::unexpected(not_started->context(all));
  // Bounded by progress, not by the whole: many kernels on few threads may
  // take long together, but a bound without any kernel finished means a
  // compile is stuck. Counted while the process could run (wait_bound.hpp).
  backend::WaitBound waited(bound);
  size_t seen = run->finished;
  while (run->finished < run->tasks.size() && run->live > 0) {
    if (while_waiting) {
      (void)run->changed.wait_for(
          lock, std::min<std::chrono::nanoseconds>(std::chrono::milliseconds(1), waited.slice()));
      lock.unlock();
      while_waiting();
      lock.lock();
    } else {
      (void)run->changed.wait_for(lock, waited.slice());
    }
    if (run->finished != seen) {
      seen = run->finished;
      waited.restart();
    } else if (waited.spent()) {
      return std::unexpected(timed_out(*run, bound));
    }
  }
  if (run->ran == 0) return std::unexpected(cannot_prepare().context(all));
  for (size_t i = 0; i < run->tasks.size(); ++i) {
    if (run->state[i] != kDone) {
      return fault(GpuFault::Kind::Compile,
                   "the compile threads ended before compiling " + run->tasks[i].what);
    }
  }
  const std::string& what = run->tasks[run->escaped_task].what;
  switch (run->escaped) {
    case kOutOfMemory:
      return fault(GpuFault::Kind::OutOfMemory, "compiling " + what + " ran out of host memory");
    case kOther:
      return fault(GpuFault::Kind::Compile, "compiling " + what + " failed on its compile thread");
    default:
      return {};
  }
}

GpuResult<void> run_with_stack(size_t stack_bytes, CompileTask task,
                               std::chrono::milliseconds bound) {
  std::vector<CompileTask> one;
  one.push_back(std::move(task));
  return run_tasks(stack_bytes, 1, std::move(one), bound);
}

GpuFault cannot_prepare() {
  return GpuFault(GpuFault::Kind::OutOfMemory,
                  "a compile thread started without the memory for its thread-local data");
}

std::string seconds_text(std::chrono::milliseconds d) {
  const auto ms = d.count();
  if (ms % 1000 == 0) return std::to_string(ms / 1000) + " s";
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", static_cast<double>(ms) / 1000.0);
  std::string out = text;
  while (out.back() == '0') out.pop_back();
  return out + " s";
}

GpuResult<void> start_detached(size_t stack_bytes, std::function<void()> work,
                               std::function<void()> failed) {
  backend::guard_exit();
  auto owned = std::make_unique<Owned>(Owned{.work = std::move(work), .failed = std::move(failed)});
  if (!backend::thread_starting()) {
    return std::unexpected(backend::exiting_fault(GpuFault::Kind::Compile, "a compile thread"));
  }
  pthread_t t;
  if (int e = start(stack_bytes, true, &run_owned, owned.get(), &t); e != 0) {
    backend::thread_ended();
    return std::unexpected(cannot_start(stack_bytes, e));
  }
  owned.release();  // the thread owns it now
  return {};
}

}  // namespace lumivex::gpu::compile
