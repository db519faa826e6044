#include "codegen/spirv_interface.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <spirv-tools/libspirv.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace lumivex::gpu::codegen {
namespace {

// The few numbers of the SPIR-V specification this reader needs.
constexpr uint32_t kMagic = 0x07230203;
constexpr uint32_t kOpEntryPoint = 15;
constexpr uint32_t kOpExecutionMode = 16;
constexpr uint32_t kOpTypeInt = 21;
constexpr uint32_t kOpTypeFloat = 22;
constexpr uint32_t kOpTypeStruct = 30;
constexpr uint32_t kOpTypePointer = 32;
constexpr uint32_t kOpConstant = 43;
constexpr uint32_t kOpConstantComposite = 44;
constexpr uint32_t kOpSpecConstant = 50;
constexpr uint32_t kOpSpecConstantComposite = 51;
constexpr uint32_t kOpVariable = 59;
constexpr uint32_t kOpDecorate = 71;
constexpr uint32_t kOpMemberDecorate = 72;
constexpr uint32_t kOpDecorationGroup = 73;
constexpr uint32_t kOpGroupDecorate = 74;
constexpr uint32_t kOpGroupMemberDecorate = 75;
constexpr uint32_t kOpExecutionModeId = 331;
constexpr uint32_t kOpDecorateId = 332;
constexpr uint32_t kModelGLCompute = 5;
constexpr uint32_t kModeLocalSize = 17;
constexpr uint32_t kModeLocalSizeId = 38;
constexpr uint32_t kDecorationBuiltIn = 11;
constexpr uint32_t kDecorationBinding = 33;
constexpr uint32_t kDecorationDescriptorSet = 34;
constexpr uint32_t kDecorationOffset = 35;
constexpr uint32_t kBuiltInWorkgroupSize = 25;
constexpr uint32_t kStorageUniform = 2;
constexpr uint32_t kStoragePushConstant = 9;
constexpr uint32_t kStorageStorageBuffer = 12;
constexpr uint32_t kStoragePhysicalStorageBuffer = 5349;

// A workgroup size as the module states it: three numbers, or three ids of
// constants to look up once the whole module has been read.
struct SizeStatement {
  bool by_id = false;
  uint32_t values[3] = {};
};

// One decoration with one literal, as written: on an id, or on a member of
// a struct type (`member`), or on a decoration group, whose decorations
// reach the ids that OpGroupDecorate and OpGroupMemberDecorate name.
struct Decoration {
  uint32_t target = 0;
  std::optional<uint32_t> member = std::nullopt;
  uint32_t kind = 0;
  uint32_t value = 0;
};

// The decorations this check reads; the others do not change the interface.
bool read_here(uint32_t kind) {
  return kind == kDecorationBuiltIn || kind == kDecorationBinding ||
         kind == kDecorationDescriptorSet || kind == kDecorationOffset;
}

struct Interface {
  std::optional<uint32_t> entry;                               // the compute "main"'s function
  std::map<uint32_t, std::vector<SizeStatement>> sizes;        // function -> its size modes
  std::vector<uint32_t> workgroup_builtins;                    // ids decorated WorkgroupSize
  std::map<uint32_t, uint32_t> constants;                      // 32-bit scalar constants
  std::map<uint32_t, std::vector<uint32_t>> composites;        // id -> constituents
  std::map<uint32_t, uint32_t> binding;                        // variable id -> binding
  std::map<uint32_t, uint32_t> set;                            // variable id -> descriptor set
  std::map<uint32_t, std::map<uint32_t, uint32_t>> offsets;    // struct -> member -> offset
  std::map<uint32_t, uint32_t> scalar_bytes;                   // int and float types
  std::map<uint32_t, std::pair<uint32_t, uint32_t>> pointers;  // id -> storage, pointee
  std::map<uint32_t, std::vector<uint32_t>> structs;           // id -> member types
  std::vector<std::pair<uint32_t, uint32_t>> variables;        // id -> storage class
  std::map<uint32_t, uint32_t> variable_types;                 // id -> pointer type
  std::vector<Decoration> decorations;                         // as written
  std::vector<uint32_t> groups;                                // OpDecorationGroup ids
  std::vector<Decoration> group_uses;  // target, member; `value` is the group
};

// Sets `slot` to `value` unless it holds another one: a module that gives
// one id a decoration twice, with two values, leaves the driver's choice to
// the order it reads them in.
Result<void> settle(std::map<uint32_t, uint32_t>& into, uint32_t id, uint32_t value,
                    const char* what) {
  const auto [at, added] = into.emplace(id, value);
  if (!added && at->second != value) {
    return fail(std::string("it gives one id two ") + what + "s, " + std::to_string(at->second) +
                " and " + std::to_string(value));
  }
  return {};
}

// Applies every decoration the driver applies, those through decoration
// groups included, to the maps the checks read.
Result<void> apply_decorations(Interface& in) {
  std::vector<Decoration> applied;
  for (const Decoration& d : in.decorations) {
    if (std::ranges::find(in.groups, d.target) == in.groups.end()) {
      applied.push_back(d);
      continue;
    }
    for (const Decoration& use : in.group_uses) {
      if (use.value != d.target) continue;
      if (std::ranges::find(in.groups, use.target) != in.groups.end()) {
        return fail("it decorates a decoration group through another");
      }
      if (use.member && d.member) return fail("it decorates a member of a member");
      applied.push_back(Decoration{.target = use.target,
                                   .member = use.member ? use.member : d.member,
                                   .kind = d.kind,
                                   .value = d.value});
    }
  }
  for (const Decoration& d : applied) {
    Result<void> ok;
    if (d.member) {
      if (d.kind == kDecorationOffset)
        ok = settle(in.offsets[d.target], *d.member, d.value, "offset");
    } else if (d.kind == kDecorationBuiltIn) {
      if (d.value == kBuiltInWorkgroupSize) in.workgroup_builtins.push_back(d.target);
    } else if (d.kind == kDecorationBinding) {
      ok = settle(in.binding, d.target, d.value, "binding");
    } else if (d.kind == kDecorationDescriptorSet) {
      ok = settle(in.set, d.target, d.value, "descriptor set");
    }
    if (!ok) return ok;
  }
  return {};
}

// The literal string that starts at `a`, of at most `words` words.
std::string_view literal_string(const uint32_t* a, uint32_t words) {
  const auto* chars = reinterpret_cast<const char*>(a);
  const size_t most = size_t{words} * 4;
  return std::string_view(chars, strnlen(chars, most));
}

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
    if (op == kOpEntryPoint && n >= 3 && a[0] == kModelGLCompute &&
        literal_string(a + 2, n - 2) == kEntryPointName) {
      if (in.entry)
        return fail("it has two compute entry points named " + std::string(kEntryPointName));
      in.entry = a[1];
    } else if ((op == kOpExecutionMode || op == kOpExecutionModeId) && n >= 5 &&
               (a[1] == kModeLocalSize || a[1] == kModeLocalSizeId)) {
      in.sizes[a[0]].push_back(
          SizeStatement{.by_id = a[1] == kModeLocalSizeId, .values = {a[2], a[3], a[4]}});
    } else if (op == kOpDecorate && n >= 2 && read_here(a[1])) {
      if (n < 3) return fail("its decorations are cut short");
      in.decorations.push_back(Decoration{.target = a[0], .kind = a[1], .value = a[2]});
    } else if (op == kOpMemberDecorate && n >= 3 && read_here(a[2])) {
      if (n < 4) return fail("its decorations are cut short");
      in.decorations.push_back(
          Decoration{.target = a[0], .member = a[1], .kind = a[2], .value = a[3]});
    } else if (op == kOpDecorateId && n >= 2 && read_here(a[1])) {
      // Its operands are ids, which a driver might read as the literals of
      // these decorations: nothing the generator makes, so refused.
      return fail("it gives a binding, descriptor set, offset or built-in through OpDecorateId");
    } else if (op == kOpDecorationGroup && n >= 1) {
      in.groups.push_back(a[0]);
    } else if (op == kOpGroupDecorate && n >= 1) {
      for (uint32_t i = 1; i < n; ++i) {
        in.group_uses.push_back(Decoration{.target = a[i], .value = a[0]});
      }
    } else if (op == kOpGroupMemberDecorate && n >= 1) {
      if ((n - 1) % 2 != 0) return fail("its decorations are cut short");
      for (uint32_t i = 1; i + 1 < n; i += 2) {
        in.group_uses.push_back(Decoration{.target = a[i], .member = a[i + 1], .value = a[0]});
      }
    } else if ((op == kOpConstant || op == kOpSpecConstant) && n == 3) {
      // One word of value: a 32-bit scalar. Without specialisation data (the
      // runtime passes none) a specialisation constant keeps its default.
      in.constants[a[1]] = a[2];
    } else if ((op == kOpConstantComposite || op == kOpSpecConstantComposite) && n >= 2) {
      in.composites[a[1]].assign(a + 2, a + n);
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
  if (auto ok = apply_decorations(in); !ok) return std::unexpected(ok.error());
  return in;
}

std::string dims(const GroupDims& g) {
  return std::to_string(g.x) + "x" + std::to_string(g.y) + "x" + std::to_string(g.z);
}

std::optional<GroupDims> constant_dims(const Interface& in, const uint32_t ids[3]) {
  uint32_t v[3] = {};
  for (int i = 0; i < 3; ++i) {
    const auto c = in.constants.find(ids[i]);
    if (c == in.constants.end()) return std::nullopt;
    v[i] = c->second;
  }
  return GroupDims{.x = v[0], .y = v[1], .z = v[2]};
}

bool same(const GroupDims& a, const GroupDims& b) { return a.x == b.x && a.y == b.y && a.z == b.z; }

// The workgroup size the driver runs the entry point with. A constant
// decorated as the WorkgroupSize built-in overrides every execution mode;
// otherwise the entry point's own LocalSize or LocalSizeId, not another
// entry point's.
Result<GroupDims> workgroup(const Interface& in) {
  std::optional<GroupDims> found;
  const auto settle = [&](const std::optional<GroupDims>& size) -> Result<void> {
    if (!size) return fail("the module's workgroup size is not a constant this check can read");
    if (found && !same(*found, *size)) {
      return fail("the module declares two workgroup sizes, " + dims(*found) + " and " +
                  dims(*size));
    }
    found = size;
    return {};
  };
  if (!in.workgroup_builtins.empty()) {
    for (const uint32_t id : in.workgroup_builtins) {
      const auto c = in.composites.find(id);
      const bool three = c != in.composites.end() && c->second.size() == 3;
      if (auto ok = settle(three ? constant_dims(in, c->second.data()) : std::nullopt); !ok) {
        return std::unexpected(ok.error());
      }
    }
    return *found;
  }
  const auto modes = in.sizes.find(*in.entry);
  if (modes == in.sizes.end()) return fail("the module declares no workgroup size");
  for (const SizeStatement& s : modes->second) {
    const auto size = s.by_id ? constant_dims(in, s.values)
                              : GroupDims{.x = s.values[0], .y = s.values[1], .z = s.values[2]};
    if (auto ok = settle(size); !ok) return std::unexpected(ok.error());
  }
  return *found;
}

// Bytes of a push-constant block: the end of its last member, in 64 bits so
// that a member placed near the top of the 32-bit range cannot wrap to a
// small end.
std::optional<uint64_t> block_bytes(const Interface& in, uint32_t pointer_type) {
  const auto pointer = in.pointers.find(pointer_type);
  if (pointer == in.pointers.end()) return std::nullopt;
  const auto block = in.structs.find(pointer->second.second);
  if (block == in.structs.end()) return std::nullopt;
  const auto offsets = in.offsets.find(block->first);
  uint64_t end = 0;
  for (uint32_t m = 0; m < block->second.size(); ++m) {
    const uint32_t type = block->second[m];
    uint64_t bytes = 0;
    if (auto s = in.scalar_bytes.find(type); s != in.scalar_bytes.end()) {
      bytes = s->second;
    } else if (auto p = in.pointers.find(type);
               p != in.pointers.end() && p->second.first == kStoragePhysicalStorageBuffer) {
      bytes = 8;
    } else {
      return std::nullopt;  // a member no description makes
    }
    if (offsets == in.offsets.end() || !offsets->second.contains(m)) return std::nullopt;
    end = std::max(end, uint64_t{offsets->second.at(m)} + bytes);
  }
  return end;
}

}  // namespace

Result<void> check_spirv_interface(const KernelSpec& spec, std::span<const std::byte> module) {
  auto in = read(module);
  if (!in) return std::unexpected(in.error());
  if (!in->entry) {
    return fail("the module has no compute entry point named " + std::string(kEntryPointName));
  }
  const auto group = workgroup(*in);
  if (!group) return std::unexpected(group.error());
  if (!same(*group, spec.group)) {
    return fail("the module's workgroup is " + dims(*group) + ", kernel " + spec.name + "'s is " +
                dims(spec.group));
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

Result<void> validate_spirv(std::span<const std::byte> module) {
  if (module.size() % 4 != 0) return fail("it is not a SPIR-V module");
  std::vector<uint32_t> words(module.size() / 4);
  std::memcpy(words.data(), module.data(), module.size());
  spvtools::SpirvTools tools(SPV_ENV_VULKAN_1_1);
  std::string first_error;
  tools.SetMessageConsumer(
      [&](spv_message_level_t, const char*, const spv_position_t&, const char* message) {
        if (first_error.empty() && message != nullptr) first_error = message;
      });
  if (!tools.Validate(words.data(), words.size())) {
    return fail("the module does not validate" +
                (first_error.empty() ? std::string() : ": " + first_error));
  }
  return {};
}

}  // namespace lumivex::gpu::codegen
