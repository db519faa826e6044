// The process that makes an optimised copy. The copy costs seconds of a
// compiler's time; made on a thread of the process that asked for it, the
// process's exit had to wait for it (a compile thread cannot be stopped, and
// the exit must not tear down the compiler under it), for minutes on a
// loaded machine. So it is made by a helper program in a process of its own,
// which the exit neither waits for nor can be held up by.
//
// The helper is started with posix_spawn (no fork of a multi-threaded host)
// by absolute path, never looked up in PATH, with an empty environment, "/"
// as its working directory (a folder of the host's stays free to be
// unmounted or removed), its standard streams on /dev/null, no descriptor of
// the host but the job's, the kernel folder's and the copy's lock (which it
// holds from then on),
// default signal handling, an empty signal mask and a session of its own.
// Its first step reads the job, refuses one of another build (its exit
// status says so), starts the worker and ends. The caller waits for that
// only a moment: a first step that takes longer (a helper on a slow file
// system, or stopped) is not waited for, and creation goes on. The worker
// is nobody's child: no zombie, no wait for it. It lowers its priority and
// bounds its processor time and its life itself (helper/kernel_copy_main.cpp).
//
// Owns: finding the helper and starting it. Depends on: config.hpp,
// copy_job.hpp; POSIX and Linux (memfd). Thread safety: reentrant.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>

#include "cache/copy_job.hpp"
#include "lumivex/gpu/types.hpp"

namespace lumivex::gpu::cache {

// The helper program's file name.
inline constexpr const char* kCopyHelperName = "lumivex-kernel-copy";
// The argument the helper is started with; anything else makes it do nothing.
inline constexpr const char* kCopyHelperVerb = "make-optimised-copy";
// The descriptors on which the helper finds its job, the copy's lock and
// the kernel folder it works in (handed over open, never found again by
// its path: the helper runs in "/", where a relative path would lead
// elsewhere).
inline constexpr int kCopyJobFd = 3;
inline constexpr int kCopyLockFd = 4;
inline constexpr int kCopyFolderFd = 5;

// The first step's exit status.
inline constexpr int kHelperStarted = 0;     // the worker has the job
inline constexpr int kHelperNotAJob = 2;     // not started as the runtime starts it, or a
                                             // job format it does not know
inline constexpr int kHelperOtherBuild = 3;  // a job another build's compiler would make
inline constexpr int kHelperNoWorker = 4;    // the system gave it no process for its worker

// How long the caller waits for the first step: it takes milliseconds (the
// program's start and reading the job), so a first step that takes longer
// is not waited for.
inline constexpr std::chrono::milliseconds kHelperStartWait{500};

// The helper this process uses: the configuration's, or the one beside the
// real file (links resolved) of the library or program holding this
// runtime. A fault when there is none that may be run: not a regular
// executable file, or one that someone other than this user (or the system)
// could have changed; its message says what to do.
GpuResult<std::filesystem::path> copy_helper();

// What became of a start.
enum class HelperStart : uint8_t {
  Started,      // the first step handed the job to its worker
  NotWaitedFor  // the first step did not end within the wait; it goes on by itself
};

// Hands the job, the job's kernel folder (open) and the copy's lock (held
// by the caller, an open file whose lock the helper then holds) to a new
// helper process, and waits up to `wait` for its first step. A fault when it
// could not be started, or its first step refused the job (another build's
// helper: the message says what to do).
GpuResult<HelperStart> start_copy_process(const std::filesystem::path& helper, const CopyJob& job,
                                          int folder_fd, int lock_fd,
                                          std::chrono::milliseconds wait = kHelperStartWait);

}  // namespace lumivex::gpu::cache
