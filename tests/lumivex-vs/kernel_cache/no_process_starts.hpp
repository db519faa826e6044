// A filter of system calls that lets a process make threads but start no
// process: a clone without CLONE_THREAD, fork, vfork, execve and execveat end
// it at once, by SIGSYS, after it writes kStartedAProcess and the call's
// number to standard error where the signal is not blocked (posix_spawn
// blocks every signal around its clone, and the kernel then ends the process
// without the handler). clone3, whose flags a filter cannot read, is refused
// as missing, so the C library makes its threads with clone. The child hosts of
// the kernel cache's tests run under it, so a plug-in that starts a helper,
// a shell or anything else fails those tests whatever the process does next.
//
// Owns: the filter and its signal handler. Depends on: Linux (seccomp).
// Thread safety: call once, before the process makes its first thread;
// threads made later inherit the filter.
#pragma once

namespace lumivex::test::kernel_cache {

inline constexpr char kStartedAProcess[] = "start-process|";

// False when the filter could not be installed (no seccomp, or an
// architecture it does not know).
bool forbid_process_starts();

}  // namespace lumivex::test::kernel_cache
