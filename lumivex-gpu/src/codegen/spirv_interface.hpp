// What a SPIR-V module shows of its interface, compared with the kernel's
// description: its workgroup size, its descriptor bindings and the size of
// its push constants. A module from the cache carries a checksum over its
// own bytes, which a faulty copy tool (or a file put under another kernel's
// name with its header remade) keeps; running another kernel's code on this
// kernel's buffers would change the output silently. So a loaded module
// whose interface is not the description's is refused, and built again.
//
// Owns: a small reader of the instructions that declare the interface
// (OpExecutionMode, OpDecorate, OpMemberDecorate, the types, OpVariable).
// Depends on: kernel.hpp. Thread safety: pure function.
#pragma once

#include <cstddef>
#include <span>

#include "lumivex/gpu/kernel.hpp"
#include "lumivex/gpu/types.hpp"

namespace lumivex::gpu::codegen {

// Success when the module declares the description's workgroup size, binds
// only the description's buffers (set 0, bindings 0 to n-1, none when
// buffers are reached by address), and its push constants, when it kept
// them, are the description's argument bytes. Otherwise an error saying
// what differs, or that the bytes are not a SPIR-V module.
Result<void> check_spirv_interface(const KernelSpec& spec, std::span<const std::byte> module);

}  // namespace lumivex::gpu::codegen
