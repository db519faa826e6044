#include "codegen/spirv_interface.hpp"

#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace lumivex::gpu::codegen {
namespace {

// The few numbers of the SPIR-V specification this reader needs.
constexpr uint32_t kMagic = 0x07230203;
constexpr uint32_t kOpTypeInt = 21;
constexpr uint32_t kOpTypeFloat = 22;
constexpr uint32_t kOpTypeStruct = 30;
constexpr uint32_t kOpTypePointer = 32;
constexpr uint32_t kOpExecutionMode = 16;
constexpr uint32_t kOpVariable = 59;
constexpr uint32_t kOpDecorate = 71;
constexpr uint32_t kOpMemberDecorate = 72;
constexpr uint32_t kModeLocalSize = 17;
constexpr uint32_t kDecorationBinding = 33;
constexpr uint32_t kDecorationDescriptorSet = 34;
constexpr uint32_t kDecorationOffset = 35;
constexpr uint32_t kStorageUniform = 2;
constexpr uint32_t kStoragePushConstant = 9;
constexpr uint32_t kStorageStorageBuffer = 12;
constexpr uint32_t kStoragePhysicalStorageBuffer = 5349;

struct Interface {
  std::optional<GroupDims> group;
  std::map<uint32_t, uint32_t> binding;                        // variable id -> binding
  std::map<uint32_t, uint32_t> set;                            // variable id -> descriptor set
  std::map<uint32_t, std::map<uint32_t, uint32_t>> offsets;    // struct -> member -> offset
  std::map<uint32_t, uint32_t> scalar_bytes;                   // int and float types
  std::map<uint32_t, std::pair<uint32_t, uint32_t>> pointers;  // id -> storage, pointee
  std::map<uint32_t, std::vector<uint32_t>> structs;           // id -> member types
  std::vector<std::pair<uint32_t, uint32_t>> variables;        // id -> storage class
  std::map<uint32_t, uint32_t> variable_types;                 // id -> pointer type
};

Result<Interface> read(std::span<const std::byte> module) {
  if (module.size() % 4 != 0 || module.size() < 20) return fail("it is not a SPIR-V module");
  std::vector<uint32_t> w(module.size() / 4);
  std::memcpy(w.data(), module.data(), module.size());
  if (w[0] != kMagic) return fail("it is not a SPIR-V module");
  Interface in;
  for (size_t at = 5; at < w.size();) {
    const uint32_t op = w[at] & 0xffff;
    const uint32_t count = w[at] >> 16;
    if (count == 0 || count > w.size() - at) return fail("its SPIR-V instructions are cut short");
    const uint32_t* a = &w[at + 1];  // operands
    const uint32_t n = count - 1;
    if (op == kOpExecutionMode && n >= 5 && a[1] == kModeLocalSize) {
      in.group = GroupDims{.x = a[2], .y = a[3], .z = a[4]};
    } else if (op == kOpDecorate && n >= 3 && a[1] == kDecorationBinding) {
      in.binding[a[0]] = a[2];
    } else if (op == kOpDecorate && n >= 3 && a[1] == kDecorationDescriptorSet) {
      in.set[a[0]] = a[2];
    } else if (op == kOpMemberDecorate && n >= 4 && a[2] == kDecorationOffset) {
      in.offsets[a[0]][a[1]] = a[3];
    } else if ((op == kOpTypeInt || op == kOpTypeFloat) && n >= 2) {
      in.scalar_bytes[a[0]] = a[1] / 8;
    } else if (op == kOpTypePointer && n >= 3) {
      in.pointers[a[0]] = {a[1], a[2]};
    } else if (op == kOpTypeStruct && n >= 1) {
      in.structs[a[0]].assign(a + 1, a + n);
    } else if (op == kOpVariable && n >= 3) {
      in.variables.emplace_back(a[1], a[2]);
      in.variable_types[a[1]] = a[0];
    }
    at += count;
  }
  return in;
}

// Bytes of a push-constant block: the end of its last member.
std::optional<uint32_t> block_bytes(const Interface& in, uint32_t pointer_type) {
  const auto pointer = in.pointers.find(pointer_type);
  if (pointer == in.pointers.end()) return std::nullopt;
  const auto block = in.structs.find(pointer->second.second);
  if (block == in.structs.end()) return std::nullopt;
  const auto offsets = in.offsets.find(block->first);
  uint32_t end = 0;
  for (uint32_t m = 0; m < block->second.size(); ++m) {
    const uint32_t type = block->second[m];
    uint32_t bytes = 0;
    if (auto s = in.scalar_bytes.find(type); s != in.scalar_bytes.end()) {
      bytes = s->second;
    } else if (auto p = in.pointers.find(type);
               p != in.pointers.end() && p->second.first == kStoragePhysicalStorageBuffer) {
      bytes = 8;
    } else {
      return std::nullopt;  // a member no description makes
    }
    if (offsets == in.offsets.end() || !offsets->second.contains(m)) return std::nullopt;
    end = std::max(end, offsets->second.at(m) + bytes);
  }
  return end;
}

std::string dims(const GroupDims& g) {
  return std::to_string(g.x) + "x" + std::to_string(g.y) + "x" + std::to_string(g.z);
}

}  // namespace

Result<void> check_spirv_interface(const KernelSpec& spec, std::span<const std::byte> module) {
  auto in = read(module);
  if (!in) return std::unexpected(in.error());
  if (!in->group) return fail("the module declares no workgroup size");
  if (in->group->x != spec.group.x || in->group->y != spec.group.y ||
      in->group->z != spec.group.z) {
    return fail("the module's workgroup is " + dims(*in->group) + ", kernel " + spec.name +
                "'s is " + dims(spec.group));
  }
  const size_t buffers = spec.buffers_by_address ? 0 : spec.buffers.size();
  for (const auto& [id, storage] : in->variables) {
    if (storage == kStorageStorageBuffer || storage == kStorageUniform) {
      const auto binding = in->binding.find(id);
      const auto set = in->set.find(id);
      if (binding == in->binding.end() || binding->second >= buffers ||
          (set != in->set.end() && set->second != 0)) {
        return fail("the module binds a buffer that kernel " + spec.name + " does not have");
      }
    }
    if (storage == kStoragePushConstant) {
      const auto bytes = block_bytes(*in, in->variable_types.at(id));
      if (!bytes || *bytes != spec.argument_bytes()) {
        return fail("the module's push constants are " +
                    (bytes ? std::to_string(*bytes) + " bytes" : std::string("of unknown size")) +
                    ", kernel " + spec.name + "'s are " + std::to_string(spec.argument_bytes()));
      }
    }
  }
  return {};
}

}  // namespace lumivex::gpu::codegen
