#include "codegen/spirv_module.hpp"

#include <cstring>
#include <string_view>

namespace lumivex::gpu::codegen::spirv {
namespace {

// One decoration as written: on an id, or on a member of a struct type
// (`member`). `value` is its literal, where it has one.
struct Decoration {
  uint32_t target = 0;
  std::optional<uint32_t> member = std::nullopt;
  uint32_t kind = 0;
  uint32_t value = 0;
};

// The decorations that place or shape the interface; the others do not
// change it. Block and BufferBlock have no literal, the others one.
bool read_here(uint32_t kind) {
  return kind == kDecorationBlock || kind == kDecorationBufferBlock ||
         kind == kDecorationArrayStride || kind == kDecorationBuiltIn ||
         kind == kDecorationBinding || kind == kDecorationDescriptorSet ||
         kind == kDecorationOffset;
}
uint32_t literals(uint32_t kind) {
  return kind == kDecorationBlock || kind == kDecorationBufferBlock ? 0 : 1;
}

// What the reader keeps before the decorations are applied.
struct Reading {
  Module module;
  std::vector<Decoration> decorations;  // as written
};

// Sets `id`'s entry to `value` unless it holds another one: a module that
// gives one id a decoration twice, with two values, leaves the driver's
// choice to the order it reads them in.
Result<void> settle(std::map<uint32_t, uint32_t>& into, uint32_t id, uint32_t value,
                    const char* what) {
  const auto [at, added] = into.emplace(id, value);
  if (!added && at->second != value) {
    return fail(std::string("it gives one id two ") + what + "s, " + std::to_string(at->second) +
                " and " + std::to_string(value));
  }
  return {};
}

Result<void> apply(Module& m, const Decoration& d) {
  if (d.member) {
    // Only a member's offset places anything; a built-in member is for
    // stages other than compute.
    if (d.kind == kDecorationOffset)
      return settle(m.offsets[d.target], *d.member, d.value, "offset");
    return {};
  }
  switch (d.kind) {
    case kDecorationBlock:
      m.blocks.insert(d.target);
      return {};
    case kDecorationBufferBlock:
      m.buffer_blocks.insert(d.target);
      return {};
    case kDecorationArrayStride:
      return settle(m.stride, d.target, d.value, "array stride");
    case kDecorationBuiltIn:
      // A constant decorated WorkgroupSize sets the workgroup size; any other
      // built-in is a variable's.
      if (d.value == kBuiltInWorkgroupSize) m.workgroup_builtins.push_back(d.target);
      return settle(m.builtin, d.target, d.value, "built-in");
    case kDecorationBinding:
      return settle(m.binding, d.target, d.value, "binding");
    case kDecorationDescriptorSet:
      return settle(m.set, d.target, d.value, "descriptor set");
    default:
      return {};
  }
}

// The literal string that starts at `a`, of at most `words` words.
std::string_view literal_string(const uint32_t* a, uint32_t words) {
  const auto* chars = reinterpret_cast<const char*>(a);
  const size_t most = size_t{words} * 4;
  return std::string_view(chars, strnlen(chars, most));
}

// One instruction: its opcode and its `n` operands at `a`.
Result<void> read_instruction(Reading& r, uint32_t op, const uint32_t* a, uint32_t n) {
  Module& m = r.module;
  if (op == kOpEntryPoint && n >= 3 && a[0] == kModelGLCompute &&
      literal_string(a + 2, n - 2) == kEntryPointName) {
    if (m.entry)
      return fail("it has two compute entry points named " + std::string(kEntryPointName));
    m.entry = a[1];
  } else if ((op == kOpExecutionMode || op == kOpExecutionModeId) && n >= 5 &&
             (a[1] == kModeLocalSize || a[1] == kModeLocalSizeId)) {
    m.sizes[a[0]].push_back(
        SizeStatement{.by_id = a[1] == kModeLocalSizeId, .values = {a[2], a[3], a[4]}});
  } else if (op == kOpName && n >= 1) {
    const std::string name(literal_string(a + 1, n - 1));
    const auto [at, added] = m.names.emplace(a[0], name);
    if (!added && at->second != name) {
      return fail("it gives one id two names, " + at->second + " and " + name);
    }
  } else if (op == kOpDecorate && n >= 2 && read_here(a[1])) {
    if (n < 2 + literals(a[1])) return fail("its decorations are cut short");
    r.decorations.push_back(
        Decoration{.target = a[0], .kind = a[1], .value = literals(a[1]) ? a[2] : 0});
  } else if (op == kOpMemberDecorate && n >= 3 && read_here(a[2])) {
    if (n < 3 + literals(a[2])) return fail("its decorations are cut short");
    r.decorations.push_back(Decoration{
        .target = a[0], .member = a[1], .kind = a[2], .value = literals(a[2]) ? a[3] : 0});
  } else if (op == kOpDecorateId && n >= 2 && read_here(a[1])) {
    // Its operands are ids, which a driver might read as the literals of
    // these decorations: nothing the generator makes, so refused.
    return fail(
        "it gives a binding, descriptor set, offset, stride, block or built-in through "
        "OpDecorateId");
  } else if ((op == kOpConstant || op == kOpSpecConstant) && n == 3) {
    // One word of value: a 32-bit scalar. Without specialisation data (the
    // runtime passes none) a specialisation constant keeps its default.
    m.constants[a[1]] = a[2];
  } else if ((op == kOpConstantComposite || op == kOpSpecConstantComposite) && n >= 2) {
    m.composites[a[1]].assign(a + 2, a + n);
  } else if ((op == kOpTypeBool || op == kOpTypeInt || op == kOpTypeFloat || op == kOpTypeVector ||
              op == kOpTypeMatrix || op == kOpTypeArray || op == kOpTypeRuntimeArray ||
              op == kOpTypeStruct || op == kOpTypePointer || op == kOpTypeImage ||
              op == kOpTypeSampledImage) &&
             n >= 1) {
    m.types[a[0]] = Type{.op = op, .operands = {a + 1, a + n}};
  } else if (op == kOpVariable && n >= 3 && a[2] != kStorageFunction) {
    m.variables.push_back(Variable{.id = a[1], .type = a[0], .storage = a[2]});
  }
  return {};
}

}  // namespace

const Type* Module::type(uint32_t id) const {
  const auto it = types.find(id);
  return it == types.end() ? nullptr : &it->second;
}

std::optional<std::string> Module::name(uint32_t id) const {
  const auto it = names.find(id);
  if (it == names.end()) return std::nullopt;
  return it->second;
}

Result<Module> read_module(std::span<const std::byte> bytes) {
  if (bytes.size() % 4 != 0 || bytes.size() < 4 * kHeaderWords) {
    return fail("it is not a SPIR-V module");
  }
  std::vector<uint32_t> w(bytes.size() / 4);
  std::memcpy(w.data(), bytes.data(), bytes.size());
  if (w[0] != kMagic) return fail("it is not a SPIR-V module");
  Reading r;
  for (size_t at = kHeaderWords; at < w.size();) {
    const uint32_t op = w[at] & 0xffff;
    const uint32_t count = w[at] >> 16;
    if (count == 0 || count > w.size() - at) return fail("its SPIR-V instructions are cut short");
    if (auto ok = read_instruction(r, op, &w[at + 1], count - 1); !ok) {
      return std::unexpected(ok.error());
    }
    at += count;
  }
  for (const Decoration& d : r.decorations) {
    if (auto ok = apply(r.module, d); !ok) return std::unexpected(ok.error());
  }
  return std::move(r.module);
}

}  // namespace lumivex::gpu::codegen::spirv
