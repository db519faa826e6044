// The process's exit while work of ours is in flight. A host may call exit()
// or return from main with a frame still being made and its core never
// freed (a script interrupted during its first frame does). The C library
// then runs the exit handlers and the destructors of every loaded library,
// the driver's compiler among them (LLVM on the CPU adapter), while the
// driver's queue thread still compiles or runs what we submitted and our
// compile threads still compile: a thread inside a compiler whose statics
// are torn down dies (SIGSEGV, or LLVM's own "LLVM ERROR" abort).
//
// So one handler of ours runs at the exit before that teardown. Handlers
// and library destructors run in the reverse order of their registration,
// and libraries keep registering long after they were loaded (LLVM makes
// statics of its own at its first compiles, on the driver's queue thread),
// so a registration made early is not early enough. The exiting thread's own
// thread-local destructors run before every handler: a thread-local object
// of ours on the main thread (where a host returns from main or a script
// exits) registers the handler from its destructor, the latest registration,
// so the first to run. For an exit on another thread the handler is also
// registered after each driver library is loaded and after the compiler's
// set-up (guard_exit), which covers what those load and make then.
//
// The handler closes the gate (exiting(): no later submission, pipeline
// creation or compile thread starts; each fails instead), asks every back
// end to mark the end of what its devices hold (ExitHook), and waits at most
// kExitWait for the devices to finish that, for our threads to end and for
// the host's calls into the plug-in to return (their refusals travel back
// through code whose statics the exit destroys next). When they did, the
// exit goes on as it would have. When they did not, a compile
// cannot be stopped and the exit cannot go on beneath it: the handler
// writes one line to the standard error ("lumivex: ..." naming what was
// still running), straight to the file descriptor, then flushes the
// standard output and error where no other thread holds them (on a thread
// of its own, for at most kFlushWait: a flush may block on a full pipe), and
// ends the process with the host's exit status (`_exit`), so the handlers
// and destructors that would have run after it (the driver's, and the
// host's registered before ours) do not run, and a host can tell from that
// line why. Every lock on the handler's path is taken with the wait's
// deadline (this file's, the device registry's, each device's queue), the
// registry's is never held across a driver call, the marks (driver calls a
// driver may block while its queue is full) are made on a thread of their
// own, joined by the deadline, and a lock or a mark not had by then counts
// as work still running: the handler ends the process within its second
// (and the flush's tenth) either way.
//
// On a thread other than the main one the handler runs after the statics
// made since its latest registration, which the exit destroys first. The
// first device's opening runs the driver's compiler once and registers the
// handler after it (vulkan/compiler_priming.hpp), which covers what the CPU
// adapter's LLVM makes at the compiles of our kernels. The priming compile
// makes those statics as it goes, on the driver's queue thread, while the
// opening thread waits for it: that wait registers the handler again every
// millisecond (wait_registering_exit_handler), so an exit during it almost
// always runs the handler before any of them is destroyed. Where the driver
// makes statics of its own (its loading, a device's opening, the priming)
// an exit on another thread ends the process at once
// (DriverStaticsInMaking): the handler cannot tell whether a static made
// since its latest registration is destroyed already, and waiting would run
// the driver into it. What remains is an exit that comes after such a
// static was made and before the handler's next registration (during the
// loading and the opening, until they end; during the priming, until the
// opening thread next runs, a millisecond on an idle machine and a few on a
// loaded one): those destructors run first, and the driver has the time
// they take, and the handler's line and `_exit` take, to run into them.
// With every cache empty, exits from a worker thread 20 to 60 ms after
// lavapipe started its shader-cache thread, as it opens the device (the
// priming's span on a loaded machine), crashed 15 of 1,148 times
// before the registrations during the wait and 0 of 1,148 after; 9 to 11 of
// 287 still found LLVM's first two statics (its JIT's debugger listener and
// llvm::errs()) ahead of the handler, and 2 to 3 of 287 lavapipe's two of
// the device's opening (docs/benchmarks.md, "The priming's window"). A
// static that a later compile makes and the priming did not would be
// destroyed beneath that compile: the exit-order test
// (tests/lumivex-gpu/backend/exit_order) names any such registration.
//
// Owns: the gate, the count of our detached threads, the back ends' exit
// hooks. Depends on: types.hpp, wait_bound.hpp. Thread safety: any thread;
// the handler runs on the exiting thread.
#pragma once

#include <algorithm>
#include <chrono>
#include <string>

#include "backend/wait_bound.hpp"
#include "lumivex/gpu/types.hpp"

namespace lumivex::gpu::backend {

// How long the exit waits for what was in flight before it ends the process
// beneath it: a frame's last work on a warm device ends within it, a cold
// device's compiles do not (seconds each on the CPU adapter).
inline constexpr std::chrono::milliseconds kExitWait{1000};
// How long an early end waits for the standard streams' flush after its
// line (a flush may block on a full pipe).
inline constexpr std::chrono::milliseconds kFlushWait{100};

// A back end's devices as the exit sees them; both run on the exiting thread
// after the gate closed (a throw counts as not finished), and take every
// lock with the deadline.
struct ExitHook {
  // Marks the end of what each open device holds: every submission of ours
  // is before the mark, since none passes the gate after it closed. A
  // device it could not mark by the deadline counts as not finished.
  void (*close)(std::chrono::steady_clock::time_point deadline);
  // Whether every device finished what was before its mark, waiting until
  // the deadline at most.
  bool (*finished)(std::chrono::steady_clock::time_point deadline);
};

// How often a wait for the driver while it makes statics of its own
// registers the handler again (wait_registering_exit_handler), and for how
// many slices at most: each registration is kept for the process's life
// (32 bytes), so past a second (1000 registrations, 32 KiB) the wait goes
// on in the bound's own slices. A priming compile takes 35 to 300 ms here.
// A quarter of a millisecond left the compile's statics ahead of the
// handler no less often (a loaded machine wakes the waiter a few
// milliseconds apart at times either way), for four times the wakes and
// registrations.
inline constexpr std::chrono::milliseconds kRegisterAgainEvery{1};
inline constexpr int kMostShortSlices = 1000;

// Adds a back end's hook (once per back end, before its first device opens).
void add_exit_hook(ExitHook hook);

// On the main thread, makes the thread-local object that registers the
// exit handler when the exit begins. Registers the handler now as well when
// a library was loaded since it was last registered, or when `again` asks
// (after statics were made lazily, as the compiler's set-up makes
// glslang's). Pins this library, whose code the handler is. Call after
// loading a driver or its compiler, and before starting work that may be in
// flight at the exit.
void guard_exit(bool again = false) noexcept;

// Whether the exit has begun: nothing new may reach a driver or start a
// thread.
bool exiting() noexcept;

// Marks, while it lives, a stretch in which the driver makes statics of its
// own: its loading (its libraries' constructors), a device's opening, the
// priming compile (vulkan/compiler_priming.hpp). Their destructors are
// registered after the handler's latest registration, so an exit on a
// thread other than the main one runs them before the handler, beneath the
// driver still using them: the handler then writes its line and ends the
// process at once, without the wait or the flush, while the driver would
// run on into what was destroyed. Its end registers the handler again,
// after what was made, and then takes the mark off.
class DriverStaticsInMaking {
 public:
  DriverStaticsInMaking() noexcept;
  ~DriverStaticsInMaking();
  DriverStaticsInMaking(const DriverStaticsInMaking&) = delete;
  DriverStaticsInMaking& operator=(const DriverStaticsInMaking&) = delete;
};

// Registers the handler again now, after whatever was registered since, and
// nothing else: call it after a guard_exit (which pinned this library). Each
// registration is an entry of the C library's exit list (32 bytes, kept).
void register_exit_handler_again() noexcept;

// Waits for the driver while a thread of its own makes statics as it goes
// (the priming compile, on the CPU adapter's queue thread), within a
// DriverStaticsInMaking: calls `wait(slice)`, a wait of the driver's of at
// most `slice` that says whether it finished (or failed), until it does or
// `bound` is spent, and registers the handler again after every call. The
// statics the compile made stay ahead of the handler for about a slice
// (kRegisterAgainEvery; longer where the waiting thread is not run on
// time): an exit on another thread after that runs the handler before
// their destructors, and it ends the process before any of them is
// destroyed beneath the compile. Whether the wait finished.
template <class WaitSlice>
bool wait_registering_exit_handler(WaitBound& bound, WaitSlice wait) {
  for (int slices = 0;; ++slices) {
    const std::chrono::nanoseconds slice =
        slices < kMostShortSlices
            ? std::min<std::chrono::nanoseconds>(bound.slice(), kRegisterAgainEvery)
            : bound.slice();
    const bool finished = wait(slice);
    register_exit_handler_again();
    if (finished) return true;
    if (bound.spent()) return false;
  }
}

// The fault of `what` (a submission, a compile thread) refused because the
// exit has begun.
GpuFault exiting_fault(GpuFault::Kind kind, const std::string& what);

// The host's calls in progress (lumivex/gpu/host_call.hpp), counted so the
// exit can wait for them: host_call_began counts one in, also once the exit
// has begun, and says whether it had; host_call_ended counts one out.
bool host_call_began() noexcept;
void host_call_ended() noexcept;

// Our detached threads, counted while they run so the exit can wait for
// them. thread_starting counts one in, or refuses (false, nothing counted)
// once the exit has begun; thread_ended counts one out.
bool thread_starting();
void thread_ended();

}  // namespace lumivex::gpu::backend
