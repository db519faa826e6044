// The driver's compiler made to run once when a device opens, before any
// kernel of ours reaches it. A compiler that builds machine code in the
// process (LLVM on the CPU adapter) makes some of its statics lazily, at its
// first compile, and the C library registers their destructors then: on the
// CPU adapter five (llvm::errs()'s stream, the JIT's debugger listener, the
// selection DAG's two value-type tables and a table of an x86 pass), on the
// driver's queue thread. Registered after the exit handler
// (backend/process_exit.hpp), they are destroyed before it runs when the
// process exits on a thread other than the main one (a host's worker or
// signal thread), beneath a compile still running on the queue: the thread
// dies in LLVM (SIGSEGV, or "Do not know how to split the result of this
// operator!" once the table of value types is gone). A first compile made
// here, waited for, and followed by the handler's registration puts those
// statics before it.
//
// The compile must not be served from the driver's shader cache (a cached
// shader skips LLVM's code generation, and those statics with it), so the
// kernel takes a specialisation constant made of the time and the process
// id: each process adds one small entry (a few KiB) to the driver's cache,
// which bounds its own size.
//
// Owns: the priming kernel's SPIR-V and the objects of its one dispatch
// (made and destroyed here). Depends on: device.hpp, fence_wait.hpp,
// process_exit.hpp. Thread safety: any thread; the queue is taken under its
// mutex.
#pragma once

#include "vulkan/device.hpp"

namespace lumivex::gpu::vulkan {

// Makes a small compute pipeline (buffers reached by address, shared
// memory, a loop, subgroup shuffles, float and integer arithmetic), submits
// one dispatch of no workgroups, which compiles it and runs nothing, and
// waits for it within the device wait bound. Once per physical device and
// process (later calls return at once); does nothing once the exit has
// begun. A device that cannot make it (no buffer addresses, no shuffles) is
// passed over: its first kernel compiles as before. Whether it primed now
// (the caller registers the exit handler again then).
bool prime_driver_compiler(const DeviceCore& core) noexcept;

}  // namespace lumivex::gpu::vulkan
