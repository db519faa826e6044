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
// adapter's LLVM makes at the compiles of our kernels. An exit during that
// priming compile itself, or while the driver loads or opens the device,
// finds the handler behind what those made: the handler then ends the
// process at once (DriverStaticsInMaking), leaving the driver the
// microseconds between those destructors and the end, where waiting gave it
// a second. A static that a later compile makes and the priming
// did not would be destroyed beneath that compile: the exit-order test
// (tests/lumivex-gpu/backend/exit_order) names any such registration.
//
// Owns: the gate, the count of our detached threads, the back ends' exit
// hooks. Depends on: types.hpp. Thread safety: any thread; the handler runs
// on the exiting thread.
#pragma once

#include <chrono>
#include <string>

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
