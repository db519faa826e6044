// The driver's compiler made to run once when a device opens, before any
// kernel of ours reaches it, where that helps the process's exit. A compiler
// that builds machine code in the process (LLVM on the CPU adapter) makes
// some of its statics lazily, at its first compiles, and the C library
// registers their destructors then: on the CPU adapter five (llvm::errs()'s
// stream, the JIT's debugger listener, the selection DAG's two value-type
// tables and the x86 back end's table for unfolding loads), on the driver's
// queue thread. Registered after the exit handler (backend/process_exit.hpp),
// they are destroyed before it runs when the process exits on a thread other
// than the main one (a host's worker or signal thread), beneath a compile
// still running on the queue: the thread dies in LLVM (SIGSEGV, or "Do not
// know how to split the result of this operator!" once the table of value
// types is gone). A first compile made here, waited for, and followed by the
// handler's registration puts those statics before it. The compile makes
// them as it goes, so the wait registers the handler again every
// millisecond too (backend::wait_registering_exit_handler): an exit
// during the priming then finds them behind the handler unless it comes
// within a slice of their making.
//
// The kernel does what every kernel of ours does that makes those statics:
// buffers reached by address and through a descriptor, a loop, shared
// memory, subgroup shuffles, float and integer arithmetic. The store through
// the descriptor matters most: its bounds check, against a size the CPU
// adapter loads, is what reaches LLVM's unfolding of loads (the two-address
// pass's) on a processor without AVX-512, where the rest of the kernel did
// not and the first real kernel's compile made that table instead.
//
// Only where it helps: a device whose driver's compiler runs in the process
// (DeviceTraits::compiler_in_process: the CPU adapter) with what the kernel
// declares (buffer addresses, subgroup shuffles), and not when the runtime's
// configuration turns it off. The compile must not be served from the driver's shader
// cache (a cached shader skips LLVM's code generation, and those statics
// with it), so the kernel takes a specialisation constant made of the time
// and the process id: each process adds one small entry (a few KiB) to the
// driver's cache, which bounds its own size.
//
// Owns: the priming kernel's SPIR-V and the objects of its one dispatch
// (made and destroyed here). Depends on: device.hpp, memory.hpp,
// process_exit.hpp. Thread safety: any thread; the queue is
// taken under its mutex.
#pragma once

#include "vulkan/device.hpp"

namespace lumivex::gpu::vulkan {

// Whether priming helps on this device: its driver compiles to machine code
// inside the process (DeviceTraits::compiler_in_process), and it has what the priming kernel
// declares (buffers reached by address, enabled on the device; subgroup
// shuffles in compute).
bool priming_helps(const PhysicalDevice& device);

// Where priming helps and the configuration allows it: makes the priming
// kernel's pipeline, submits one dispatch of no workgroups, which compiles
// it and runs nothing, waits for it within the device wait bound,
// registering the exit handler again throughout the wait and after it (an
// exit on another thread meanwhile ends the process at once:
// backend::DriverStaticsInMaking).
// Once per physical device and process (later calls return at once); does
// nothing once the exit has begun. Whether it primed now.
bool prime_driver_compiler(const DeviceCore& core) noexcept;

}  // namespace lumivex::gpu::vulkan
