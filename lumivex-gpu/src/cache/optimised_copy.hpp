// The on-disk cache's optimised copies. A first run compiles each kernel in
// the form that is quickest to make (unoptimised SPIR-V) and stores it; a
// driver that derives its pipeline from that blob at every creation (the CPU
// adapter's unrolls and simplifies it again each time, and keeps nothing of
// that work) then makes every later run pay for the optimisation the blob
// lacks. So after a large kernel is compiled, or loaded without its copy,
// the compiler's optimised form of the same source is made by a helper
// process at the lowest priority (cache/copy_process.hpp) and stored beside
// the plain blob under a key of its own; later runs load the copy first.
// Both forms come from one source and give the same results; the copy only
// moves the optimiser's work from every creation to one background compile.
//
// Only the CPU adapter gets copies: there they were measured to pay (warm
// creation 1.35 s to about 0.3 s). A GPU's driver keeps the pipelines it
// compiled in its own caches, so a copy would cost it a background compile
// and a second pipeline compile for nothing measured.
//
// The process that asks for a copy never waits for it: its exit is not held
// up whatever the machine's load. A copy is asked for at most once at a time
// per cache: a run asks only when it can take the copy's lock without
// waiting, which the helper then holds until its worker ends
// (cache/copy_marks.hpp), so any number of runs started together start no
// more helpers than one. A copy that could not be made is recorded beside
// its plain entry and not asked for again by this build; one that could not
// be stored (a folder this user may not write, a directory in the copy's
// place, too little free space) is not asked for, and the cache notes why. A
// helper that cannot be used is noted once, and not started again by this
// process.
//
// Owns: whether this process may still start helpers. Depends on:
// disk_cache.hpp, copy_marks.hpp, copy_process.hpp; the kernel's build
// (compile/kernel_build.cpp) keys the copy and fills its job. Thread
// safety: every function may be called from any thread.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "cache/copy_job.hpp"
#include "lumivex/gpu/types.hpp"

namespace lumivex::gpu::cache {

// Whether optimised copies pay on the device: the CPU adapter only.
bool copies_pay_on(const DeviceProps& props);

// Plain blobs from this size on get a copy: the kernels whose loops cost the
// driver seconds to unroll again at every creation (the collaborative
// kernel's plain SPIR-V is 116 KiB, every other kernel of NL4D's under 32
// KiB). Below it a copy saves little: a smaller kernel whose unrolled loops
// cost the driver a tenth of a second (the block matching's CPU form) costs
// it most of that from its optimised copy too.
inline constexpr size_t kCopyFromBytes = 32 * 1024;
bool worth_a_copy(std::span<const std::byte> plain);

// Why the copy `copy_key` of a plain blob of `plain_bytes` cannot be stored in
// `dir`, or nothing when it can. Looks, writes nothing.
std::optional<Error> copy_unstorable(const std::filesystem::path& dir, const KernelKey& copy_key,
                                     size_t plain_bytes);

// Asks a helper process for the job's copy, unless it cannot be stored, is
// there, failed before, or another process has it pending or in hand.
// Failures are noted and only cost later runs their time.
void queue_optimised_copy(const CopyJob& job, size_t plain_bytes);

}  // namespace lumivex::gpu::cache
