// The on-disk cache's optimised copies. A first run compiles each kernel in
// the form that is quickest to make (unoptimised SPIR-V) and stores it; a
// driver that derives its pipeline from that blob at every creation (the CPU
// adapter's unrolls and simplifies it again each time, and keeps nothing of
// that work) then makes every later run pay for the optimisation the blob
// lacks. So after a large kernel is compiled, or loaded without its copy,
// the compiler's optimised form of the same source is made on a background
// thread at the lowest priority and stored beside the plain blob under a key
// of its own; later runs load the copy first. Both forms come from one
// source and give the same results; the copy only moves the optimiser's
// work from every creation to one background compile.
//
// Owns: the process's queue of copies to make and the one thread that makes
// them. Depends on: backend.hpp (Compiler), disk_cache.hpp,
// compile_thread.hpp. Thread safety: every function may be called from any
// thread. At the process's exit the copy being made is finished (the exit
// waits for detached compile threads) and those still queued are dropped.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "backend.hpp"

namespace lumivex::gpu::detail {

// The key of the optimised copy of the kernel whose source is `source`, or
// none when the device's compiler has no optimised form.
std::optional<KernelKey> optimised_copy_key(const DeviceKernels& device, const std::string& source);

// Plain blobs from this size on get a copy: the kernels whose loops cost the
// driver seconds to unroll again at every creation (the collaborative
// kernel's plain SPIR-V is 116 KiB, every other kernel of NL4D's under 32
// KiB). Below it a copy saves little: a smaller kernel whose unrolled loops
// cost the driver a tenth of a second (the block matching's CPU form) costs
// it most of that from its optimised copy too.
inline constexpr size_t kCopyFromBytes = 32 * 1024;
bool worth_a_copy(std::span<const std::byte> plain);

// Queues the copy of `spec` (generated as `source`) for `dir`, where the plain
// blob's entry is `plain_key`, unless this process already queued it. The
// copy is stored only while the plain entry is there. Failures only cost
// later runs their time.
void queue_optimised_copy(const DeviceKernels& device, const KernelSpec& spec,
                          const std::string& source, const std::filesystem::path& dir,
                          const KernelKey& plain_key, const KernelKey& copy_key);

// Waits until the queue is empty and no copy is being made (for tests and
// benchmarks that read the cache a copy writes).
void wait_for_optimised_copies();

}  // namespace lumivex::gpu::detail
