/*
 * Checks that a SPIR-V module declares the interface a KernelSpec describes, and separately runs
 * the SPIRV-Tools validator. check_spirv_interface reads the module into a spirv::Module, settles
 * its workgroup size, then passes the variables one by one to a single Comparison, which picks a
 * check by storage class. That object remembers which buffers, shared arrays and push-constant
 * block it has met, so the same one must see all the variables for duplicates to be caught. The
 * first mismatch ends the comparison and becomes the error. Types are matched by following ids
 * through the module's tables, where a missing entry counts as a mismatch.
 */
#include "codegen/spirv_interface.hpp"

#include <algorithm>
#include <cstring>
#include <map>
#include <optional>
#include <spirv-tools/libspirv.hpp>
#include <string>
#include <vector>

#include "codegen/glsl.hpp"
#include "codegen/spirv_module.hpp"

namespace lumivex::gpu::codegen {
namespace {

using spirv::Module;
using spirv::Type;

std::string dims(const GroupDims& g) {
  return std::to_string(g.x) + "x" + std::to_string(g.y) + "x" + std::to_string(g.z);
}

// Reads exactly three ids, so the caller must have that many. One id that is not a known constant
// leaves the whole size unknown.
std::optional<GroupDims> constant_dims(const Module& m, const uint32_t ids[3]) {
  uint32_t v[3] = {};
  for (int i = 0; i < 3; ++i) {
    const auto c = m.constants.find(ids[i]);
    if (c == m.constants.end()) return std::nullopt;
    v[i] = c->second;
  }
  return GroupDims{.x = v[0], .y = v[1], .z = v[2]};
}

bool same(const GroupDims& a, const GroupDims& b) { return a.x == b.x && a.y == b.y && a.z == b.z; }

// The workgroup size the driver runs the entry point with. A constant
// decorated as the WorkgroupSize built-in overrides every execution mode;
// otherwise the entry point's own LocalSize or LocalSizeId, not another
// entry point's.
Result<GroupDims> workgroup(const Module& m) {
  std::optional<GroupDims> found;
  // Takes each size the module states. Repeats that agree pass, so 8x8x1 twice is fine, while
  // 8x8x1 and then 16x8x1 is refused because the two cannot both hold.
  const auto settle = [&](const std::optional<GroupDims>& size) -> Result<void> {
    if (!size) return fail("the module's workgroup size is not a constant this check can read");
    if (found && !same(*found, *size)) {
      return fail("the module declares two workgroup sizes, " + dims(*found) + " and " +
                  dims(*size));
    }
    found = size;
    return {};
  };
  // This branch returns without looking at the execution modes, so a LocalSize that differs from
  // the built-in is not a conflict.
  if (!m.workgroup_builtins.empty()) {
    for (const uint32_t id : m.workgroup_builtins) {
      const auto c = m.composites.find(id);
      // The count is tested first because constant_dims reads three ids from the raw pointer.
      const bool three = c != m.composites.end() && c->second.size() == 3;
      if (auto ok = settle(three ? constant_dims(m, c->second.data()) : std::nullopt); !ok) {
        return std::unexpected(ok.error());
      }
    }
    // Set by now: the list is not empty, and each turn either stores a size or returns.
    return *found;
  }
  // Reads *m.entry, so the caller must have made sure that there is an entry point.
  const auto modes = m.sizes.find(*m.entry);
  if (modes == m.sizes.end()) return fail("the module declares no workgroup size");
  for (const spirv::SizeStatement& s : modes->second) {
    // The same three values are constant ids for LocalSizeId and the sizes themselves for
    // LocalSize.
    const auto size = s.by_id ? constant_dims(m, s.values)
                              : GroupDims{.x = s.values[0], .y = s.values[1], .z = s.values[2]};
    if (auto ok = settle(size); !ok) return std::unexpected(ok.error());
  }
  return *found;
}

// Whether `type` is `op` with these leading operands.
bool is_type(const Module& m, uint32_t type, uint32_t op, std::initializer_list<uint32_t> first) {
  const Type* t = m.type(type);
  // The length test must come before std::equal, which reads as many operands as `first` has.
  // Further operands are ignored, so a caller that needs an exact count tests it itself.
  if (t == nullptr || t->op != op || t->operands.size() < first.size()) return false;
  return std::equal(first.begin(), first.end(), t->operands.begin());
}

bool is_float32(const Module& m, uint32_t type) {
  return is_type(m, type, spirv::kOpTypeFloat, {32});
}

bool is_element(const Module& m, uint32_t type, ElemType elem) {
  // A vector's operands are its component type's id and its lane count, so the component has to be
  // looked up in turn.
  const auto vector_of = [&](uint32_t lanes) {
    const Type* t = m.type(type);
    return t != nullptr && t->op == spirv::kOpTypeVector && t->operands.size() == 2 &&
           is_float32(m, t->operands[0]) && t->operands[1] == lanes;
  };
  switch (elem) {
    case ElemType::Float:
      return is_float32(m, type);
    case ElemType::Int:
      // The operands are width and signedness, so a signed buffer does not pass for an unsigned
      // one of the same width.
      return is_type(m, type, spirv::kOpTypeInt, {32, 1});
    case ElemType::Uint:
      return is_type(m, type, spirv::kOpTypeInt, {32, 0});
    case ElemType::Uint64:
      return is_type(m, type, spirv::kOpTypeInt, {64, 0});
    case ElemType::Vec2:
      return vector_of(2);
    case ElemType::Vec4:
      return vector_of(4);
  }
  return false;
}

bool is_scalar(const Module& m, uint32_t type, ScalarType scalar) {
  switch (scalar) {
    case ScalarType::Int:
      return is_type(m, type, spirv::kOpTypeInt, {32, 1});
    case ScalarType::Uint:
      return is_type(m, type, spirv::kOpTypeInt, {32, 0});
    case ScalarType::Float:
      return is_float32(m, type);
  }
  return false;
}

// The pointee of a pointer type of storage class `storage`, or nothing.
std::optional<uint32_t> pointee(const Module& m, uint32_t pointer, uint32_t storage) {
  const Type* t = m.type(pointer);
  // A pointer type's operands are its storage class and then the type it points to.
  if (t == nullptr || t->op != spirv::kOpTypePointer || t->operands.size() != 2 ||
      t->operands[0] != storage) {
    return std::nullopt;
  }
  return t->operands[1];
}

// The members of a struct decorated Block (not BufferBlock), or nothing.
const std::vector<uint32_t>* block_members(const Module& m, uint32_t block) {
  const Type* t = m.type(block);
  if (t == nullptr || t->op != spirv::kOpTypeStruct || !m.blocks.contains(block) ||
      m.buffer_blocks.contains(block)) {
    return nullptr;
  }
  // For a struct the operands are its member types in order. The pointer leads into the module's
  // own table and lasts as long as that does.
  return &t->operands;
}

// Nothing for a member without an offset; callers treat that as a mismatch and not as offset 0.
std::optional<uint32_t> member_offset(const Module& m, uint32_t block, uint32_t member) {
  const auto offsets = m.offsets.find(block);
  if (offsets == m.offsets.end()) return std::nullopt;
  const auto at = offsets->second.find(member);
  if (at == offsets->second.end()) return std::nullopt;
  return at->second;
}

// Whether `block` holds a buffer of `elem` as the generator declares one: a
// block of one member at offset 0, a runtime array of the elements with
// their size as its stride.
bool holds_elements(const Module& m, uint32_t block, ElemType elem) {
  const std::vector<uint32_t>* members = block_members(m, block);
  // An absent offset compares unequal to 0 here, so an undecorated member is refused too.
  if (members == nullptr || members->size() != 1 || member_offset(m, block, 0) != 0u) return false;
  const Type* array = m.type((*members)[0]);
  if (array == nullptr || array->op != spirv::kOpTypeRuntimeArray || array->operands.size() != 1) {
    return false;
  }
  // The stride belongs to the array type, not to the block, hence the lookup by the member's type
  // id. It must equal the element size exactly, so an array with padding between elements fails.
  const auto stride = m.stride.find((*members)[0]);
  return stride != m.stride.end() && stride->second == elem_size(elem) &&
         is_element(m, array->operands[0], elem);
}

std::string storage_name(uint32_t storage) {
  switch (storage) {
    case spirv::kStorageUniformConstant:
      return "UniformConstant (an image, a sampler)";
    case spirv::kStorageInput:
      return "Input";
    case spirv::kStorageUniform:
      return "Uniform";
    case spirv::kStorageOutput:
      return "Output";
    case spirv::kStorageWorkgroup:
      return "Workgroup";
    case spirv::kStoragePrivate:
      return "Private";
    case spirv::kStoragePushConstant:
      return "PushConstant";
    case spirv::kStorageStorageBuffer:
      return "StorageBuffer";
    default:
      // An unlisted class still gives a usable message, by its number.
      return std::to_string(storage);
  }
}

// Compares the module with one description; each check refuses what the
// generator never declares for it.
class Comparison {
 public:
  // Starts with one unset flag for each buffer and each shared array, in the description's order.
  Comparison(const KernelSpec& spec, const Module& m)
      : spec_(spec), m_(m), buffer_seen_(spec.buffers.size()), shared_seen_(spec.shared.size()) {}

  Result<void> variable(const spirv::Variable& v) {
    // Uniform, Private and Output variables have no case of their own and are refused by the
    // default.
    switch (v.storage) {
      case spirv::kStorageStorageBuffer:
        return buffer(v);
      case spirv::kStorageUniformConstant:
        return texels(v);
      case spirv::kStoragePushConstant:
        return push_constants(v);
      case spirv::kStorageWorkgroup:
        return shared(v);
      case spirv::kStorageInput:
        return input(v);
      default:
        return fail("the module declares a variable of storage class " + storage_name(v.storage) +
                    ", which kernel " + spec_.name + " does not have");
    }
  }

 private:
  // For messages only: a missing decoration reads as "none", which tells it apart from a real 0.
  std::string placed(uint32_t id) const {
    const auto set = m_.set.find(id);
    const auto binding = m_.binding.find(id);
    return "set " + (set == m_.set.end() ? std::string("none") : std::to_string(set->second)) +
           ", binding " +
           (binding == m_.binding.end() ? std::string("none") : std::to_string(binding->second));
  }

  Result<void> not_the_kernels_buffer(const std::string& what) const {
    return fail("the module binds a buffer that kernel " + spec_.name + " does not have: " + what);
  }

  // A bound buffer: the description's buffer its block is named after, at
  // set 0 and that buffer's binding, once, holding its elements.
  Result<void> buffer(const spirv::Variable& v) {
    const auto block = pointee(m_, v.type, spirv::kStorageStorageBuffer);
    // The name is taken from the block type, not from the variable; what follows the prefix is
    // looked up among the description's buffers.
    const auto block_name = block ? m_.name(*block) : std::nullopt;
    const std::string prefix = kBufferBlockPrefix;
    // A kernel that reaches its buffers by address binds none, so there a storage buffer is
    // refused whatever its name. The block_name test must precede starts_with, which needs a
    // value.
    if (spec_.buffers_by_address || !block_name || !block_name->starts_with(prefix)) {
      return not_the_kernels_buffer("a block " + (block_name ? *block_name : "without a name") +
                                    " at " + placed(v.id));
    }
    const std::string name = block_name->substr(prefix.size());
    const auto it = std::ranges::find(spec_.buffers, name, &BufferParam::name);
    if (it == spec_.buffers.end()) {
      return not_the_kernels_buffer(name + " at " + placed(v.id));
    }
    // The buffer exists but must come in through texels(), as a UniformConstant variable.
    if (it->texels) {
      return not_the_kernels_buffer(name +
                                    " as a storage buffer, which the kernel reads as texels");
    }
    // A buffer's position in the description is also its binding number: the third one must be at
    // binding 2.
    const auto index = static_cast<size_t>(it - spec_.buffers.begin());
    if (auto placed_ok = place(v, name, index); !placed_ok) return placed_ok;
    if (!holds_elements(m_, *block, it->elem)) {
      return fail("the module's buffer " + name + " is not laid out as kernel " + spec_.name +
                  "'s: one runtime array of " + elem_glsl_name(it->elem) + " at offset 0, stride " +
                  std::to_string(elem_size(it->elem)));
    }
    return {};
  }

  // Buffer `name`, the description's `index`th, at set 0 and its own binding,
  // once.
  Result<void> place(const spirv::Variable& v, const std::string& name, size_t index) {
    const auto set = m_.set.find(v.id);
    const auto binding = m_.binding.find(v.id);
    // A missing set or binding is refused like a wrong one; it is not taken as 0.
    if (set == m_.set.end() || set->second != 0 || binding == m_.binding.end() ||
        binding->second != index) {
      return fail("the module binds buffer " + name + " at " + placed(v.id) + "; kernel " +
                  spec_.name + " binds it at set 0, binding " + std::to_string(index));
    }
    // Shared by buffer() and texels(), so a second variable for the same entry is caught whichever
    // way it is declared.
    if (buffer_seen_[index]) return fail("the module binds buffer " + name + " twice");
    buffer_seen_[index] = true;
    return {};
  }

  // A buffer read as texels: the description's buffer its variable is named
  // after, read as texels, at set 0 and that buffer's binding, once, a
  // sampled texel buffer of 32-bit floats (samplerBuffer).
  Result<void> texels(const spirv::Variable& v) {
    // A texel buffer has no block to carry a name, so here the variable's own name is used.
    const auto var_name = m_.name(v.id);
    const std::string prefix = kTexelsPrefix;
    // A variable with no name, the wrong prefix or an unknown buffer ends up at end(), so one
    // refusal below covers all three.
    const auto it =
        var_name && var_name->starts_with(prefix)
            ? std::ranges::find(spec_.buffers, var_name->substr(prefix.size()), &BufferParam::name)
            : spec_.buffers.end();
    // The end() test has to come before it->texels, which dereferences the iterator.
    if (spec_.buffers_by_address || it == spec_.buffers.end() || !it->texels) {
      return fail("the module declares a variable of storage class " + storage_name(v.storage) +
                  " (" + (var_name ? *var_name : "without a name") + " at " + placed(v.id) +
                  "), which kernel " + spec_.name + " does not have");
    }
    const auto index = static_cast<size_t>(it - spec_.buffers.begin());
    if (auto placed_ok = place(v, it->name, index); !placed_ok) return placed_ok;
    // Follows the ids from pointer to sampled image to image. A step that does not fit leaves a
    // null for the test below.
    const auto sampled = pointee(m_, v.type, spirv::kStorageUniformConstant);
    const Type* s = sampled ? m_.type(*sampled) : nullptr;
    const Type* image =
        s != nullptr && s->op == spirv::kOpTypeSampledImage && s->operands.size() == 1
            ? m_.type(s->operands[0])
            : nullptr;
    // Sampled type, dimension, depth, arrayed, multisampled, sampled, format.
    const auto& o = image != nullptr ? image->operands : std::vector<uint32_t>{};
    // The operand count is tested before any operand is indexed. A sampled value of 1 means that
    // the image is read through a sampler, and a format of 0 means unknown.
    if (image == nullptr || image->op != spirv::kOpTypeImage || o.size() != 7 ||
        !is_element(m_, o[0], ElemType::Float) || o[1] != spirv::kDimBuffer || o[2] != 0 ||
        o[3] != 0 || o[4] != 0 || o[5] != 1 || o[6] != 0) {
      return fail("the module's buffer " + it->name + " is not read as kernel " + spec_.name +
                  "'s: a texel buffer of 32-bit floats");
    }
    return {};
  }

  // The push constants: the arguments, member by member, at their offsets.
  Result<void> push_constants(const spirv::Variable& v) {
    // The flag is set before the block is examined, and two blocks are refused even if they are
    // alike.
    if (push_seen_) return fail("the module declares two push-constant blocks");
    push_seen_ = true;
    const auto block = pointee(m_, v.type, spirv::kStoragePushConstant);
    const std::vector<uint32_t>* members = block ? block_members(m_, *block) : nullptr;
    const auto bytes = members ? block_bytes(*block, *members) : std::nullopt;
    // A pointee that is not a Block struct leaves `members` null and so `bytes` empty, and is
    // refused here; past this test `members` can be dereferenced.
    if (!bytes || *bytes != spec_.argument_bytes()) {
      return fail("the module's push constants are " +
                  (bytes ? std::to_string(*bytes) + " bytes" : std::string("of unknown size")) +
                  ", kernel " + spec_.name + "'s are " + std::to_string(spec_.argument_bytes()));
    }
    // Addresses come first, one for each buffer, then the scalars; a kernel with bound buffers has
    // scalars only.
    const size_t addresses = spec_.buffers_by_address ? spec_.buffers.size() : 0;
    // Must precede the loop, which uses the member index to index the description's buffers and
    // scalars.
    if (members->size() != addresses + spec_.scalars.size()) {
      return fail("the module's push constants have " + std::to_string(members->size()) +
                  " members, kernel " + spec_.name + "'s " +
                  std::to_string(addresses + spec_.scalars.size()));
    }
    for (uint32_t k = 0; k < members->size(); ++k) {
      const bool address = k < addresses;
      // Addresses take 8 bytes and scalars 4. With two addresses and two scalars the offsets are
      // 0, 8, 16 and 20: member 3 gives 8 * 2 + 4 * (3 - 2) = 20.
      const uint32_t want =
          address ? 8 * k : static_cast<uint32_t>(8 * addresses + 4 * (k - addresses));
      const uint32_t type = (*members)[k];
      const bool shaped = address ? reaches(type, spec_.buffers[k].elem)
                                  : is_scalar(m_, type, spec_.scalars[k - addresses].type);
      // The total size alone would let two swapped arguments of equal width through, so each
      // member's offset and type are compared as well.
      if (member_offset(m_, *block, k) != want || !shaped) {
        return fail("the module's push constants differ from kernel " + spec_.name +
                    "'s at member " + std::to_string(k) + ", which the kernel has at offset " +
                    std::to_string(want) + " as " +
                    (address ? "the address of buffer " + spec_.buffers[k].name
                             : "argument " + spec_.scalars[k - addresses].name));
      }
    }
    return {};
  }

  // Whether `type` is the address of a buffer of `elem`: a pointer into
  // physical storage to a block that holds its elements.
  bool reaches(uint32_t type, ElemType elem) const {
    // The block behind the address must meet the same layout rules as a bound buffer's.
    const auto block = pointee(m_, type, spirv::kStoragePhysicalStorageBuffer);
    return block && holds_elements(m_, *block, elem);
  }

  // Bytes of a push-constant block: the end of its last member, in 64 bits
  // so that a member placed near the top of the 32-bit range cannot wrap to
  // a small end.
  std::optional<uint64_t> block_bytes(uint32_t block, const std::vector<uint32_t>& members) const {
    uint64_t end = 0;
    for (uint32_t k = 0; k < members.size(); ++k) {
      const Type* t = m_.type(members[k]);
      uint64_t bytes = 0;
      if (t != nullptr && (t->op == spirv::kOpTypeInt || t->op == spirv::kOpTypeFloat) &&
          !t->operands.empty()) {
        // The operand is the width in bits, so a 32-bit member takes 4 bytes.
        bytes = t->operands[0] / 8;
      } else if (pointee(m_, members[k], spirv::kStoragePhysicalStorageBuffer)) {
        bytes = 8;
      } else {
        return std::nullopt;  // a member no description makes
      }
      const auto offset = member_offset(m_, block, k);
      if (!offset) return std::nullopt;
      // Takes the largest end, so members need not be in offset order. A 4-byte member at offset
      // 4294967292 ends at 4294967296, where 32 bits would give 0.
      end = std::max(end, uint64_t{*offset} + bytes);
    }
    return end;
  }

  // A shared array: the description's array of that name, once, with its
  // element and length.
  Result<void> shared(const spirv::Variable& v) {
    const auto name = m_.name(v.id);
    // The description's name goes through glsl_name first, because the module carries the name in
    // that form. An unnamed variable matches nothing, so past the next test `name` has a value.
    const auto it = std::ranges::find_if(
        spec_.shared, [&](const SharedParam& s) { return name && glsl_name(s.name) == *name; });
    if (it == spec_.shared.end()) {
      return fail("the module declares shared memory " + (name ? *name : "without a name") +
                  ", which kernel " + spec_.name + " does not have");
    }
    const auto index = static_cast<size_t>(it - spec_.shared.begin());
    if (shared_seen_[index]) return fail("the module declares shared array " + *name + " twice");
    shared_seen_[index] = true;
    const auto array = pointee(m_, v.type, spirv::kStorageWorkgroup);
    const Type* t = array ? m_.type(*array) : nullptr;
    // An array's second operand is the id of its length constant, not the length. contains() comes
    // before at(), which throws on an id that is no known constant.
    const bool shaped = t != nullptr && t->op == spirv::kOpTypeArray && t->operands.size() == 2 &&
                        is_element(m_, t->operands[0], it->elem) &&
                        m_.constants.contains(t->operands[1]) &&
                        m_.constants.at(t->operands[1]) == it->count;
    if (!shaped) {
      return fail("the module's shared array " + *name + " is not kernel " + spec_.name + "'s " +
                  std::to_string(it->count) + " of " + elem_glsl_name(it->elem));
    }
    return {};
  }

  // An input: one of the compute built-ins the dialect offers, the subgroup
  // ones only to a kernel that uses subgroups.
  Result<void> input(const spirv::Variable& v) const {
    // Looked up by the variable's id, so an input without a built-in decoration is refused.
    const auto builtin = m_.builtin.find(v.id);
    if (builtin != m_.builtin.end()) {
      switch (builtin->second) {
        case spirv::kBuiltInNumWorkgroups:
        case spirv::kBuiltInWorkgroupId:
        case spirv::kBuiltInLocalInvocationId:
        case spirv::kBuiltInGlobalInvocationId:
        case spirv::kBuiltInLocalInvocationIndex:
          return {};
        case spirv::kBuiltInSubgroupSize:
        case spirv::kBuiltInSubgroupId:
        case spirv::kBuiltInSubgroupLocalInvocationId:
          // Without subgroups in the description this breaks out to the common refusal, which then
          // names the built-in by number.
          if (spec_.uses_subgroups) return {};
          break;
        default:
          break;
      }
    }
    return fail("the module declares an input that kernel " + spec_.name + " does not read: " +
                (builtin == m_.builtin.end() ? std::string("not a built-in")
                                             : "built-in " + std::to_string(builtin->second)));
  }

  // References, not copies: the description and the module must outlive the comparison.
  const KernelSpec& spec_;
  const Module& m_;
  // Indexed by position in spec.buffers, which is also the binding.
  std::vector<bool> buffer_seen_;
  std::vector<bool> shared_seen_;
  bool push_seen_ = false;
};

}  // namespace

Result<void> check_spirv_interface(const KernelSpec& spec, std::span<const std::byte> module) {
  auto m = spirv::read_module(module);
  if (!m) return std::unexpected(m.error());
  // Must come before workgroup(), which dereferences the entry.
  if (!m->entry) {
    return fail("the module has no compute entry point named " +
                std::string(spirv::kEntryPointName));
  }
  const auto group = workgroup(*m);
  if (!group) return std::unexpected(group.error());
  // Compared on all three axes: a module of 8x8x1 does not pass for a kernel of 64x1x1, though
  // both run 64 invocations.
  if (!same(*group, spec.group)) {
    return fail("the module's workgroup is " + dims(*group) + ", kernel " + spec.name + "'s is " +
                dims(spec.group));
  }
  // One object for the whole loop, since its seen flags are what catch a buffer declared twice.
  Comparison comparison(spec, *m);
  for (const spirv::Variable& v : m->variables) {
    if (auto ok = comparison.variable(v); !ok) return ok;
  }
  return {};
}

// Checks the module against the rules of SPIR-V for Vulkan 1.1 without regard to a kernel
// description, so it and check_spirv_interface answer different questions.
Result<void> validate_spirv(std::span<const std::byte> module) {
  if (module.size() % 4 != 0) return fail("it is not a SPIR-V module");
  std::vector<uint32_t> words(module.size() / 4);
  // The copy gives the validator aligned words, which a span of bytes does not promise.
  std::memcpy(words.data(), module.data(), module.size());
  spvtools::SpirvTools tools(SPV_ENV_VULKAN_1_1);
  std::string first_error;
  // Installed before Validate runs, as messages arrive during that call. The lambda writes to
  // first_error by reference, so that string is declared outside it.
  tools.SetMessageConsumer(
      [&](spv_message_level_t, const char*, const spv_position_t&, const char* message) {
        // Keeps the first message only; a null one is skipped, as it cannot be assigned to a
        // string.
        if (first_error.empty() && message != nullptr) first_error = message;
      });
  if (!tools.Validate(words.data(), words.size())) {
    // The validator may fail without a message, and then the colon is left out too.
    return fail("the module does not validate" +
                (first_error.empty() ? std::string() : ": " + first_error));
  }
  return {};
}

}  // namespace lumivex::gpu::codegen
