// What a SPIR-V module shows of its interface, compared with the kernel's
// description: its workgroup size, its descriptor bindings and the size of
// its push constants. A module from the cache carries a checksum over its
// own bytes, which a faulty copy tool (or a file put under another kernel's
// name with its header remade) keeps; running another kernel's code on this
// kernel's buffers would change the output silently. So a loaded module
// whose interface is not the description's is refused, and built again.
// The interface read is the one the driver runs: the entry point the
// pipeline names, and the workgroup size as Vulkan takes it (a constant
// decorated as the WorkgroupSize built-in wins over the entry point's
// LocalSize or LocalSizeId), so a second entry point or an overriding
// built-in cannot pass a module off as the kernel; and the decorations as
// the driver applies them, those given through a decoration group
// (OpGroupDecorate, OpGroupMemberDecorate) included, so a buffer moved to
// another set or binding through a group is seen. An id given two values of
// one decoration, and a binding, set, offset or built-in given through
// OpDecorateId, are refused: which value a driver takes is not the check's
// to guess.
//
// Owns: a small reader of the instructions that declare the interface
// (OpEntryPoint, OpExecutionMode(Id), OpDecorate, OpMemberDecorate, the
// decoration groups, OpDecorateId, the types, the 32-bit constants,
// OpVariable), and the full validation of a
// module by SPIRV-Tools. Depends on: kernel.hpp, SPIRV-Tools. Thread
// safety: pure functions.
#pragma once

#include <cstddef>
#include <span>

#include "lumivex/gpu/kernel.hpp"
#include "lumivex/gpu/types.hpp"

namespace lumivex::gpu::codegen {

// The entry point every kernel's pipeline is created with.
inline constexpr char kEntryPointName[] = "main";

// Success when the module's compute entry point named kEntryPointName runs
// with the description's workgroup size, the module binds
// only the description's buffers (set 0, bindings 0 to n-1, none when
// buffers are reached by address), and its push constants, when it kept
// them, are the description's argument bytes. Otherwise an error saying
// what differs, or that the bytes are not a SPIR-V module.
Result<void> check_spirv_interface(const KernelSpec& spec, std::span<const std::byte> module);

// Success when SPIRV-Tools' validator accepts the module for Vulkan 1.1;
// otherwise its first complaint. A module whose interface reads right can
// still be nonsense that crashes a driver (or the validation layer) when its
// pipeline is created.
Result<void> validate_spirv(std::span<const std::byte> module);

}  // namespace lumivex::gpu::codegen
