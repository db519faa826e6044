// Threads that compile kernels: shader compilers recurse deeply on large
// unrolled kernels, more than a host worker thread's stack may allow, so
// compiles run on threads of their own with a configured stack. A thread that
// cannot be started is an error: the work never falls back to the caller's
// thread. The environment is never touched.
//
// Each thread makes its thread-local data (the C++ runtime's exception state
// among it) before it runs any work, so a compile that runs out of memory
// fails with an error instead of ending the process; a thread that cannot
// even make that runs no work. An exception that escapes the work ends on its
// thread, and its caller hears of it.
//
// The caller's wait is bounded: when no task finishes for the bound, the
// caller gets an error naming the tasks still running and leaves them to end
// on their own. So a task owns everything it touches (shared state, copies),
// never the caller's locals.
//
// Owns: the threads it starts (counted while they run by
// backend/process_exit.hpp, which the process's exit waits on). Depends on:
// types.hpp, backend/process_exit.hpp. Thread safety: reentrant.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "lumivex/gpu/types.hpp"

namespace lumivex::gpu::compile {

// One piece of compile work.
struct CompileTask {
  // What it compiles, for messages: "kernel gpu_copy".
  std::string what;
  // Owns what it touches: it may run on after its caller stopped waiting.
  std::function<void()> run;
};

// Runs the tasks on up to `threads` new threads at once, each with at least
// `stack_bytes` of stack, and waits until all have run or until none has
// finished for `bound`. Fewer threads than asked still run every task.
// Faults: Compile when not one thread can be started; OutOfMemory when none
// could make its thread-local data (see cannot_prepare); when an exception
// escaped a task, OutOfMemory for an allocation failure, else Compile, naming
// the task; Compile, "compiling <what> timed out after N s", naming each task
// still running, when the bound ran out (those tasks run on, unwatched).
// `while_waiting`, when given, runs on the caller's thread about every
// millisecond of the wait (a step of the caller's own that the tasks feed);
// it must not throw.
GpuResult<void> run_tasks(size_t stack_bytes, size_t threads, std::vector<CompileTask> tasks,
                          std::chrono::milliseconds bound,
                          const std::function<void()>& while_waiting = {});

// One task on one thread.
GpuResult<void> run_with_stack(size_t stack_bytes, CompileTask task,
                               std::chrono::milliseconds bound);

// Makes this thread's thread-local data of the library that holds the
// runtime, and the C++ runtime's exception state, before any work. Where
// that library was loaded at run time, as a host loads a plug-in, the C
// library makes them at their first use and ends the process when it cannot:
// a thread's first exception (an allocation failing) would otherwise take
// the host down exactly when memory runs out. False, with nothing made, when
// even the room for them is not there: the thread must then run no work.
bool prepare_thread() noexcept;

// The fault of a thread that started without the memory to run its work.
GpuFault cannot_prepare();

// "12 s", or "0.25 s" for a bound that is not whole seconds.
std::string seconds_text(std::chrono::milliseconds d);

// Starts `work` on a detached thread with at least `stack_bytes` of stack.
// What the work touches it must own: it may outlive whoever started it. The
// process's exit waits a short while for such threads and ends the process
// beneath them when they run on (backend/process_exit.hpp), and this library
// stays mapped once one has started, so a host unloading its plug-ins never
// unmaps a running compile. A Compile fault, and `work` dropped unrun, when
// the thread cannot be started, or once the process's exit has begun. When
// the thread starts without the memory to run the work, or an exception
// escapes the work, it runs `failed`, which must allocate nothing (make what
// it reports before the start).
GpuResult<void> start_detached(size_t stack_bytes, std::function<void()> work,
                               std::function<void()> failed);

}  // namespace lumivex::gpu::compile
