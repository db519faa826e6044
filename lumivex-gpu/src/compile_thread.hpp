// Runs compilation on a thread with a configured stack size: shader
// compilers recurse deeply on large unrolled kernels, more than a host
// worker thread's stack may allow. The environment is never touched.
//
// Internal to lumivex-gpu. Thread safety: reentrant.
#pragma once

#include <cstddef>
#include <functional>

namespace lumivex::gpu::detail {

// Runs `work` on a new thread with at least `stack_bytes` of stack and waits
// for it. Falls back to running on the calling thread when no thread can be
// created.
void run_with_stack(size_t stack_bytes, const std::function<void()>& work);

}  // namespace lumivex::gpu::detail
