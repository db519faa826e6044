// The process that makes an optimised copy. The copy costs seconds of a
// compiler's time; made on a thread of the process that asked for it, the
// process's exit had to wait for it (a compile thread cannot be stopped, and
// the exit must not tear down the compiler under it), for minutes on a
// loaded machine. So it is made by a helper program in a process of its own,
// which the exit neither waits for nor can be held up by: the caller waits
// only for the helper's first step, which starts the worker and ends at once.
// The worker is nobody's child: no zombie, no wait for it.
//
// The helper is started with posix_spawn (no fork of a multi-threaded host)
// by absolute path, never looked up in PATH, with an empty environment, its
// standard streams on /dev/null, no descriptor of the host but the job's,
// default signal handling, an empty signal mask and a session of its own.
// The worker lowers its priority and bounds its processor time and its
// life itself (helper/kernel_copy_main.cpp).
//
// Owns: finding the helper and starting it. Depends on: config.hpp,
// copy_job.hpp; POSIX and Linux (memfd). Thread safety: reentrant.
#pragma once

#include <filesystem>
#include <optional>

#include "cache/copy_job.hpp"
#include "lumivex/gpu/types.hpp"

namespace lumivex::gpu::detail {

// The helper program's file name.
inline constexpr const char* kCopyHelperName = "lumivex-kernel-copy";
// The argument the helper is started with; anything else makes it do nothing.
inline constexpr const char* kCopyHelperVerb = "make-optimised-copy";
// The descriptor on which the helper finds its job.
inline constexpr int kCopyJobFd = 3;

// The helper this process uses: the configuration's, or the one beside the
// library or program holding this runtime. A fault when there is none that
// may be run: not a regular executable file, or one that someone other than
// this user (or the system) could have changed.
GpuResult<std::filesystem::path> copy_helper();

// Hands the job to a new helper process; returns once the helper has started
// its worker, which goes on by itself.
GpuResult<void> start_copy_process(const std::filesystem::path& helper, const CopyJob& job);

}  // namespace lumivex::gpu::detail
