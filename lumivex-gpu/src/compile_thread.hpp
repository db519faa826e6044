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
// Owns: the threads it starts, and the process-wide count of detached ones
// still running. Depends on: types.hpp. Thread safety: reentrant.
#pragma once

#include <cstddef>
#include <functional>

#include "lumivex/gpu/types.hpp"

namespace lumivex::gpu::detail {

// Runs `work` on a new thread with at least `stack_bytes` of stack and waits
// for it. A Compile fault, and `work` not run, when no thread can be started.
GpuResult<void> run_with_stack(size_t stack_bytes, const std::function<void()>& work);

// Runs `worker` on up to `threads` new threads at once, each with at least
// `stack_bytes` of stack, and waits for all of them. Workers share their work
// through their own state (an atomic index into a list, say), so fewer
// threads than asked still finish it. A Compile fault when not one thread
// can be started, an OutOfMemory fault when none could make its thread-local
// data (see cannot_prepare); when an exception escaped a worker, an
// OutOfMemory fault for an allocation failure, else a Compile fault.
GpuResult<void> run_parallel(size_t stack_bytes, size_t threads,
                             const std::function<void()>& worker);

// The fault of a thread that started without the memory to run its work.
GpuFault cannot_prepare();

// Starts `work` on a detached thread with at least `stack_bytes` of stack.
// What the work touches it must own: it may outlive whoever started it. The
// process's exit waits for such threads (up to two minutes), and this library
// stays mapped once one has started, so a host unloading its plug-ins never
// unmaps a running compile. A Compile fault, and `work` dropped unrun, when
// the thread cannot be started. When the thread starts without the memory
// to run the work, or an exception escapes the work, it runs `failed`, which
// must allocate nothing (make what it reports before the start).
GpuResult<void> start_detached(size_t stack_bytes, std::function<void()> work,
                               std::function<void()> failed);

}  // namespace lumivex::gpu::detail
