// What a SPIR-V module declares of its interface, read as a driver reads it:
// the compute entry point named "main" and its workgroup size statements,
// the module-scope variables with their storage classes, the types and
// 32-bit constants they are made of, the names the compiler gave them, and
// the decorations that place them (set, binding, built-in, block, member
// offsets, array strides). An id given two values of one decoration (or two
// names), and a placing decoration given through OpDecorateId, are refused:
// which one a driver takes is not a reader's to guess. Decoration groups,
// which glslang never makes, are not applied: a placement given only
// through one reads as missing, and the interface check refuses the module.
// Reading takes time linear in the module's size; variables in function
// storage are the code's own and are passed over.
//
// Owns: the reader. Depends on: spirv_numbers.hpp, types.hpp (the error type). Thread safety: a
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

#include "codegen/spirv_numbers.hpp"
#include "lumivex/gpu/types.hpp"

namespace lumivex::gpu::codegen::spirv {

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

// A variable, with its storage class.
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
  std::vector<Variable> variables;        // outside function storage, in the module's order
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
