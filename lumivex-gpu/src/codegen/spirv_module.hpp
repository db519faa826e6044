// What a SPIR-V module declares of its interface, read as a driver reads it:
// the compute entry point named "main" and its workgroup size statements,
// the module-scope variables with their storage classes, the types and
// 32-bit constants they are made of, the names the compiler gave them, and
// the decorations that place them (set, binding, built-in, block, member
// offsets, array strides), those given through a decoration group
// (OpGroupDecorate, OpGroupMemberDecorate) applied to every id the group
// names, as the driver applies them. An id given two values of one
// decoration (or two names), and a placing decoration given through
// OpDecorateId, are refused: which one a driver takes is not a reader's to
// guess.
//
// Owns: the reader. Depends on: types.hpp (the error type). Thread safety: a
// pure function returning a value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "lumivex/gpu/types.hpp"

namespace lumivex::gpu::codegen::spirv {

// The entry point every kernel's pipeline is created with.
inline constexpr char kEntryPointName[] = "main";

// The numbers of the SPIR-V specification the readers and checks use.
inline constexpr uint32_t kOpTypeInt = 21;
inline constexpr uint32_t kOpTypeFloat = 22;
inline constexpr uint32_t kOpTypeVector = 23;
inline constexpr uint32_t kOpTypeArray = 28;
inline constexpr uint32_t kOpTypeRuntimeArray = 29;
inline constexpr uint32_t kOpTypeStruct = 30;
inline constexpr uint32_t kOpTypePointer = 32;

inline constexpr uint32_t kStorageUniformConstant = 0;
inline constexpr uint32_t kStorageInput = 1;
inline constexpr uint32_t kStorageUniform = 2;
inline constexpr uint32_t kStorageOutput = 3;
inline constexpr uint32_t kStorageWorkgroup = 4;
inline constexpr uint32_t kStoragePrivate = 6;
inline constexpr uint32_t kStorageFunction = 7;
inline constexpr uint32_t kStoragePushConstant = 9;
inline constexpr uint32_t kStorageStorageBuffer = 12;
inline constexpr uint32_t kStoragePhysicalStorageBuffer = 5349;

inline constexpr uint32_t kBuiltInNumWorkgroups = 24;
inline constexpr uint32_t kBuiltInWorkgroupSize = 25;
inline constexpr uint32_t kBuiltInWorkgroupId = 26;
inline constexpr uint32_t kBuiltInLocalInvocationId = 27;
inline constexpr uint32_t kBuiltInGlobalInvocationId = 28;
inline constexpr uint32_t kBuiltInLocalInvocationIndex = 29;
inline constexpr uint32_t kBuiltInSubgroupSize = 36;
inline constexpr uint32_t kBuiltInSubgroupId = 40;
inline constexpr uint32_t kBuiltInSubgroupLocalInvocationId = 41;

// A workgroup size as the module states it: three numbers, or three ids of
// constants to look up once the whole module has been read.
struct SizeStatement {
  bool by_id = false;
  uint32_t values[3] = {};
};

// A type instruction: its opcode and its operands after the result id.
struct Type {
  uint32_t op = 0;
  std::vector<uint32_t> operands;
};

// A variable outside function storage.
struct Variable {
  uint32_t id = 0;
  uint32_t type = 0;  // its pointer type
  uint32_t storage = 0;
};

struct Module {
  std::optional<uint32_t> entry;                         // the compute "main"'s function
  std::map<uint32_t, std::vector<SizeStatement>> sizes;  // function -> its size modes
  std::vector<uint32_t> workgroup_builtins;              // ids decorated WorkgroupSize
  std::map<uint32_t, uint32_t> constants;                // 32-bit scalar constants
  std::map<uint32_t, std::vector<uint32_t>> composites;  // id -> constituents
  std::map<uint32_t, Type> types;
  std::map<uint32_t, std::string> names;  // OpName
  std::vector<Variable> variables;        // in the module's order
  // Decorations, as the driver applies them.
  std::map<uint32_t, uint32_t> binding;
  std::map<uint32_t, uint32_t> set;
  std::map<uint32_t, uint32_t> builtin;                      // variables only
  std::map<uint32_t, std::map<uint32_t, uint32_t>> offsets;  // struct -> member -> offset
  std::map<uint32_t, uint32_t> stride;                       // array type -> ArrayStride
  std::set<uint32_t> blocks;                                 // structs decorated Block
  std::set<uint32_t> buffer_blocks;                          // structs decorated BufferBlock

  const Type* type(uint32_t id) const;
  // The name OpName gave `id`, or nothing.
  std::optional<std::string> name(uint32_t id) const;
};

// The module's interface, or why it cannot be read: not SPIR-V, cut short,
// two values of one decoration, or a placing decoration given by id.
Result<Module> read_module(std::span<const std::byte> bytes);

}  // namespace lumivex::gpu::codegen::spirv
