/*
 * Parses a module once with SPIRV-Tools, gathering type sizes, constant bytes and per-function
 * sums in a Measure, then walks the call graph to total them from the entry point. on_instruction
 * hands each parsed instruction to Measure::instruction, which routes it by whether a function is
 * open. The tables fill in module order, so a type's parts must be sized before the type is. The
 * first refusal is kept in failure, ends the parse and becomes the returned error. expand runs
 * only after a complete parse, because a function may call one defined further on.
 */
#include "codegen/spirv_cost.hpp"

#include <spirv-tools/libspirv.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "codegen/spirv_numbers.hpp"

namespace lumivex::gpu::codegen::spirv {
namespace {

// Saturates instead of wrapping, so a huge module cannot come out cheap: add(UINT64_MAX - 1, 5)
// finds 5 > 1 and gives UINT64_MAX.
uint64_t add(uint64_t a, uint64_t b) { return b > UINT64_MAX - a ? UINT64_MAX : a + b; }
// The a != 0 test guards the division; two factors of 2^33 saturate, since UINT64_MAX / 2^33 is
// below 2^33.
uint64_t mul(uint64_t a, uint64_t b) { return a != 0 && b > UINT64_MAX / a ? UINT64_MAX : a * b; }

struct SizedType {
  uint32_t op = 0;
  // Stays 0 for void, function types and runtime arrays.
  uint64_t bytes = 0;
  uint32_t pointee = 0;  // a pointer's
};

struct Function {
  uint64_t bytes = 0;  // its variables'
  uint64_t words = 0;
  // One entry per call site, so a function called twice is listed, and later counted, twice.
  std::vector<uint32_t> calls;
};

// What the parse keeps; `failure` stops it.
struct Measure {
  std::unordered_map<uint32_t, SizedType> types;
  std::unordered_map<uint32_t, uint32_t> value_types;  // result id -> its type
  std::unordered_map<uint32_t, uint32_t> lengths;      // 32-bit integer constants
  std::unordered_map<uint32_t, Function> functions;
  // 0 is free to mean none because SPIR-V ids start at 1.
  uint32_t current = 0;  // the function being read, or 0
  std::optional<uint32_t> entry;
  ModuleCost cost;
  std::optional<std::string> failure;

  // Null for an undeclared id. The pointer outlives later insertions, since unordered_map does not
  // move its elements when it grows.
  const SizedType* type(uint32_t id) const {
    const auto it = types.find(id);
    return it == types.end() ? nullptr : &it->second;
  }

  // The words a value of `type` stands for beyond its instruction: an
  // array's, a struct's or a matrix's elements, which a driver takes apart
  // one by one.
  uint64_t composite_words(uint32_t type_id) const {
    const SizedType* t = type(type_id);
    if (t == nullptr ||
        (t->op != kOpTypeArray && t->op != kOpTypeStruct && t->op != kOpTypeMatrix)) {
      return 0;
    }
    // Rounds up to whole words: 10 bytes give 2 + 1 = 3.
    return t->bytes / 4 + (t->bytes % 4 != 0);
  }

  void refuse(std::string why) {
    // Only the first reason is kept, as later ones may just follow from it.
    if (!failure) failure = std::move(why);
  }

  // A type declaration: its size from the sizes of what it is made of,
  // which come before it.
  void declare_type(const spv_parsed_instruction_t& in) {
    const uint32_t* w = in.words;
    const uint16_t n = in.num_words;
    SizedType t{.op = in.opcode};
    // After a refusal the case still runs on and records t with what it has; that entry reaches no
    // result, because the failure ends the parse.
    const auto part = [&](uint32_t id) -> const SizedType* {
      const SizedType* p = type(id);
      if (p == nullptr) refuse("it declares a type made of one this check cannot size");
      return p;
    };
    switch (in.opcode) {
      case kOpTypeVoid:
      case kOpTypeFunction:
        break;
      case kOpTypeBool:
        t.bytes = 4;
        break;
      case kOpTypeInt:
      case kOpTypeFloat:
        // w[2] is the width in bits: 16 gives 2 bytes, and a width under 8 still counts as 1.
        if (n >= 3) t.bytes = std::max<uint64_t>(w[2] / 8, 1);
        break;
      case kOpTypeVector:
      case kOpTypeMatrix:
        if (n < 4) return refuse("its types are cut short");
        // w[2] is the component or column type and w[3] their count: a matrix of four 16-byte
        // columns is 64 bytes.
        if (const SizedType* c = part(w[2])) t.bytes = mul(c->bytes, w[3]);
        break;
      case kOpTypeArray: {
        if (n < 4) return refuse("its types are cut short");
        const auto length = lengths.find(w[3]);
        if (length == lengths.end()) {
          return refuse("it declares an array whose length is not a 32-bit constant");
        }
        // Uses the element's own size, not a decorated stride: 1000 elements of 16 bytes are
        // 16000.
        if (const SizedType* e = part(w[2])) t.bytes = mul(e->bytes, length->second);
        break;
      }
      case kOpTypeImage:
      case kOpTypeSampledImage:
        // A texel buffer's handle (a buffer read as texels); its texels are
        // the bound buffer's.
        if (n < 3) return refuse("its types are cut short");
        (void)part(w[2]);
        t.bytes = 8;
        break;
      case kOpTypeRuntimeArray:
        if (n < 3) return refuse("its types are cut short");
        (void)part(w[2]);
        break;
      case kOpTypeStruct:
        // Members begin at word 2, after the opcode word and the result id. No alignment padding
        // is added: a uint and a vec4 make 4 + 16 = 20 bytes.
        for (uint16_t k = 2; k < n; ++k) {
          if (const SizedType* m = part(w[k])) t.bytes = add(t.bytes, m->bytes);
        }
        break;
      case kOpTypePointer:
        // An address; what it points to may be declared later (a buffer
        // reached by address points to its own block).
        if (n < 4) return refuse("its types are cut short");
        t.bytes = 8;
        // Kept as a bare id and looked up only when a variable or a copy needs the size.
        t.pointee = w[3];
        break;
      default:
        return refuse("it declares a type (opcode " + std::to_string(in.opcode) +
                      ") that no kernel has");
    }
    // Replaces the entry a forward declaration left, which has no pointee.
    types[in.result_id] = t;
    cost.largest_type_bytes = std::max(cost.largest_type_bytes, t.bytes);
  }

  // An instruction outside functions.
  void module_level(const spv_parsed_instruction_t& in) {
    const uint32_t* w = in.words;
    if (in.opcode == kOpEntryPoint && in.num_words >= 4 && w[1] == kModelGLCompute) {
      const auto* chars = reinterpret_cast<const char*>(w + 3);
      // The scan is bounded by the words left in the instruction, so an unterminated name is not
      // read past its end: 5 words leave 8 characters.
      const std::string_view name(chars, strnlen(chars, size_t{in.num_words - 3u} * 4));
      if (name == kEntryPointName) entry = w[2];
      return;
    }
    if (in.opcode == kOpTypeForwardPointer && in.num_words >= 2) {
      // An address declared ahead of what it points to: a struct may hold it
      // before its own declaration.
      types[w[1]] = SizedType{.op = kOpTypePointer, .bytes = 8};
      return;
    }
    if (in.result_id == 0) return;
    if (in.type_id == 0) {
      // Types, strings and imports have a result and no type.
      if (in.opcode == kOpString || in.opcode == kOpExtInstImport) return;
      return declare_type(in);
    }
    if (in.opcode == kOpVariable) return;  // the interface check's
    const SizedType* t = type(in.type_id);
    if (t == nullptr) return refuse("it declares a constant of a type this check cannot size");
    const bool scalar = t->op == kOpTypeBool || t->op == kOpTypeInt || t->op == kOpTypeFloat;
    if ((in.opcode == kOpConstant || in.opcode == kOpSpecConstant) && t->op == kOpTypeInt &&
        in.num_words == 4) {
      // Four words mean a single literal word, so 64-bit constants are left out. A specialization
      // constant counts at its default value.
      lengths[in.result_id] = w[3];
    }
    // Nested composites count at each level: two vec4 constants and the array built from them add
    // 16 + 16 + 32 = 64 bytes.
    if (!scalar || in.opcode == kOpConstantNull || in.opcode == kOpUndef) {
      cost.constant_bytes = add(cost.constant_bytes, t->bytes);
    }
  }

  // An instruction of the function being read.
  void in_function(const spv_parsed_instruction_t& in) {
    Function& f = functions[current];
    const uint32_t* w = in.words;
    uint64_t words = in.num_words;
    if (in.type_id != 0) {
      if (type(in.type_id) == nullptr) return refuse("it makes a value of a type it does not size");
      // A load of a float[8] takes 4 words of its own and 32 / 4 = 8 more, so it counts 12.
      words = add(words, composite_words(in.type_id));
    }
    switch (in.opcode) {
      case kOpVariable: {
        // The instruction's type is the pointer; the storage taken is that of its pointee.
        const SizedType* pointer = type(in.type_id);
        const SizedType* pointee = pointer != nullptr ? type(pointer->pointee) : nullptr;
        if (pointee == nullptr) {
          return refuse("it declares a function variable of a type this check cannot size");
        }
        f.bytes = add(f.bytes, pointee->bytes);
        break;
      }
      case kOpFunctionCall:
        // The callee may be defined later in the module, so its id is checked only in expand.
        if (in.num_words >= 4) f.calls.push_back(w[3]);
        break;
      case kOpStore:
        if (in.num_words >= 3) {
          // A store has no result type, so the stored value's type comes from the instruction that
          // made it.
          const auto object = value_types.find(w[2]);
          if (object != value_types.end()) words = add(words, composite_words(object->second));
        }
        break;
      case kOpCopyMemory:
      case kOpCopyMemorySized:
        if (in.num_words >= 3) {
          const auto source = value_types.find(w[2]);
          const SizedType* pointer = source != value_types.end() ? type(source->second) : nullptr;
          if (pointer != nullptr) words = add(words, composite_words(pointer->pointee));
        }
        break;
      default:
        break;
    }
    f.words = add(f.words, words);
  }

  void instruction(const spv_parsed_instruction_t& in) {
    // Done before routing, so that stores and copies find module-level constants as well as values
    // made in functions.
    if (in.result_id != 0 && in.type_id != 0) value_types[in.result_id] = in.type_id;
    if (in.opcode == kOpFunction) {
      current = in.result_id;
      functions[current].words = in.num_words;
      return;
    }
    if (current == 0) return module_level(in);
    in_function(in);
    // Cleared only after in_function has run, so the closing instruction still counts toward its
    // function.
    if (in.opcode == kOpFunctionEnd) current = 0;
  }

  // Along the call tree from the entry point, each function counted at every
  // call, each function's totals worked out once.
  void expand() {
    if (!entry || !functions.contains(*entry)) {
      return refuse("it has no compute entry point named " + std::string(kEntryPointName));
    }
    struct Totals {
      uint64_t bytes = 0;
      uint64_t calls = 0;
      uint64_t words = 0;
    };
    std::unordered_map<uint32_t, Totals> done;
    std::unordered_set<uint32_t> open{*entry};
    // Each frame is a function and the index of its next call to look at; a function is totalled
    // once that index passes its last call.
    std::vector<std::pair<uint32_t, size_t>> stack{{*entry, 0}};
    while (!stack.empty()) {
      const uint32_t id = stack.back().first;
      const Function& f = functions.at(id);
      if (stack.back().second < f.calls.size()) {
        const uint32_t callee = f.calls[stack.back().second++];
        // Skips only the second walk; the callee's totals are still added for this call site
        // below.
        if (done.contains(callee)) continue;
        // Open functions are those on the current path, so meeting one again is a cycle, while a
        // function shared by two callers is not.
        if (open.contains(callee)) return refuse("a function of it calls itself");
        if (!functions.contains(callee)) return refuse("it calls something that is no function");
        open.insert(callee);
        stack.emplace_back(callee, 0);
        continue;
      }
      Totals t{.bytes = f.bytes, .calls = 0, .words = f.words};
      for (const uint32_t callee : f.calls) {
        const Totals& c = done.at(callee);
        t.bytes = add(t.bytes, c.bytes);
        // One for the call itself plus those under it: if main calls f twice and f calls g once, f
        // has 1 and main has 2 * (1 + 1) = 4.
        t.calls = add(t.calls, add(1, c.calls));
        t.words = add(t.words, c.words);
      }
      done[id] = t;
      open.erase(id);
      stack.pop_back();
    }
    const Totals& main = done.at(*entry);
    cost.function_bytes = main.bytes;
    cost.calls = main.calls;
    cost.code_words = main.words;
  }
};

spv_result_t on_instruction(void* user, const spv_parsed_instruction_t* in) {
  auto& m = *static_cast<Measure*>(user);
  m.instruction(*in);
  // A result other than success makes spvBinaryParse stop at this instruction.
  return m.failure ? SPV_ERROR_INVALID_BINARY : SPV_SUCCESS;
}

}  // namespace

Result<ModuleCost> module_cost(std::span<const std::byte> module) {
  if (module.size() % 4 != 0 || module.size() < 4 * kHeaderWords) {
    return fail("it is not a SPIR-V module");
  }
  std::vector<uint32_t> words(module.size() / 4);
  // Copied because a span of bytes need not be aligned for 32-bit reads.
  std::memcpy(words.data(), module.data(), module.size());
  Measure m;
  m.value_types.reserve(words.size() / 4);
  spv_context context = spvContextCreate(SPV_ENV_VULKAN_1_1);
  if (context == nullptr) return fail("SPIR-V's tables could not be made");
  spv_diagnostic diagnostic = nullptr;
  const spv_result_t parsed =
      spvBinaryParse(context, &m, words.data(), words.size(), nullptr, on_instruction, &diagnostic);
  // The text is copied out before the diagnostic that owns it is destroyed.
  std::string why = diagnostic != nullptr && diagnostic->error != nullptr
                        ? std::string(diagnostic->error)
                        : std::string("it cannot be parsed");
  spvDiagnosticDestroy(diagnostic);
  spvContextDestroy(context);
  // Tested before the parser's own result, since a refusal makes that an error too and says less
  // about the cause.
  if (m.failure) return fail(*m.failure);
  if (parsed != SPV_SUCCESS) return fail("its instructions do not parse: " + why);
  m.expand();
  if (m.failure) return fail(*m.failure);
  return m.cost;
}

}  // namespace lumivex::gpu::codegen::spirv
