#include "codegen/spirv_array_args.hpp"

#include <spirv-tools/libspirv.h>

#include <memory>
#include <new>
#include <optional>
#include <span>
#include <unordered_map>
#include <unordered_set>

#include "codegen/spirv_numbers.hpp"

namespace lumivex::gpu::codegen {
namespace {

using namespace spirv;

// One instruction of the module: where it starts, its size and opcode, its
// result, and which of its words name ids (not its type or its result).
struct Instruction {
  size_t offset = 0;
  uint16_t words = 0;
  uint16_t opcode = 0;
  uint32_t type = 0;  // of its result, where it has one
  uint32_t result = 0;
  size_t block = 0;  // numbered at each function and label
  std::vector<uint16_t> id_words;
};

struct Parse {
  std::vector<Instruction> list;
  size_t next_offset = kHeaderWords;
  size_t block = 0;
  bool out_of_memory = false;
};

bool names_an_id(spv_operand_type_t type) {
  return type == SPV_OPERAND_TYPE_ID || type == SPV_OPERAND_TYPE_SCOPE_ID ||
         type == SPV_OPERAND_TYPE_MEMORY_SEMANTICS_ID;
}

spv_result_t on_instruction(void* user, const spv_parsed_instruction_t* in) {
  auto* parse = static_cast<Parse*>(user);
  // The parser is C: an exception must not cross it.
  try {
    if (in->opcode == kOpFunction || in->opcode == kOpLabel) ++parse->block;
    Instruction i{.offset = parse->next_offset,
                  .words = in->num_words,
                  .opcode = in->opcode,
                  .type = in->type_id,
                  .result = in->result_id,
                  .block = parse->block,
                  .id_words = {}};
    for (uint16_t k = 0; k < in->num_operands; ++k) {
      if (names_an_id(in->operands[k].type)) i.id_words.push_back(in->operands[k].offset);
    }
    parse->next_offset += in->num_words;
    parse->list.push_back(std::move(i));
  } catch (const std::bad_alloc&) {
    parse->out_of_memory = true;
    return SPV_ERROR_OUT_OF_MEMORY;
  }
  return SPV_SUCCESS;
}

// Where an id is named: the instruction and the word.
struct Use {
  size_t at;
  uint16_t word;
};

class Rewrite {
 public:
  Rewrite(std::span<const uint32_t> module, std::vector<Instruction> list)
      : m_(module), list_(std::move(list)) {
    uint32_t function = 0;
    for (size_t i = 0; i < list_.size(); ++i) {
      const Instruction& in = list_[i];
      if (in.result != 0) defs_[in.result] = i;
      if (in.opcode == kOpTypeArray || in.opcode == kOpTypeStruct) composites_.insert(in.result);
      if (in.opcode == kOpTypePointer) pointer_types_.insert(in.result);
      if (in.opcode == kOpFunction) function = in.result;
      if (in.opcode == kOpFunctionParameter) parameters_[function].push_back(in.result);
      for (uint16_t w : in.id_words) {
        const uint32_t id = word(i, w);
        if (in.opcode == kOpName) {
          names_[id].push_back(i);
        } else {
          uses_[id].push_back({i, w});
        }
      }
    }
  }

  ArraysInPlace run() {
    ArraysInPlace out;
    std::unordered_set<size_t> dropped;
    std::vector<std::pair<size_t, uint32_t>> patches;  // module word -> new id
    for (size_t c = 0; c < list_.size(); ++c) {
      if (list_[c].opcode != kOpFunctionCall) continue;
      // Words: opcode, result type, result, function, then the arguments.
      for (uint16_t w = 4; w < list_[c].words; ++w) {
        auto copies = copies_around(c, w);
        if (!copies) continue;
        for (size_t at : copies->drop) dropped.insert(at);
        patches.emplace_back(list_[c].offset + w, copies->source);
        ++out.calls_rewritten;
      }
    }
    if (out.calls_rewritten == 0) {
      out.words.assign(m_.begin(), m_.end());
      return out;
    }
    std::vector<uint32_t> patched(m_.begin(), m_.end());
    for (const auto& [at, id] : patches) patched[at] = id;
    out.words.assign(patched.begin(), patched.begin() + kHeaderWords);
    for (size_t i = 0; i < list_.size(); ++i) {
      if (dropped.contains(i)) continue;
      const auto first = patched.begin() + static_cast<std::ptrdiff_t>(list_[i].offset);
      out.words.insert(out.words.end(), first, first + list_[i].words);
    }
    return out;
  }

 private:
  struct Copies {
    uint32_t source = 0;
    std::vector<size_t> drop;
  };

  uint32_t word(size_t at, uint16_t w) const { return m_[list_[at].offset + w]; }

  const Instruction* def(uint32_t id) const {
    const auto it = defs_.find(id);
    return it == defs_.end() ? nullptr : &list_[it->second];
  }
  size_t def_at(uint32_t id) const { return defs_.at(id); }

  // A span, not a static empty vector: a static made on a compile thread
  // registers its destructor after the exit handler, and an exit on another
  // thread would destroy it beneath a compile (backend/process_exit.hpp).
  std::span<const Use> uses(uint32_t id) const {
    const auto it = uses_.find(id);
    if (it == uses_.end()) return {};
    return it->second;
  }

  // The type of a Function variable (without an initialiser) or of a
  // parameter that points to an array or a struct; 0 for anything else.
  uint32_t composite_pointer(uint32_t id, bool parameter_too) const {
    const Instruction* d = def(id);
    if (d == nullptr) return 0;
    const size_t at = def_at(id);
    const bool variable =
        d->opcode == kOpVariable && d->words == 4 && word(at, 3) == kStorageFunction;
    const bool parameter = parameter_too && d->opcode == kOpFunctionParameter;
    if (!variable && !parameter) return 0;
    const uint32_t type = word(at, 1);
    const Instruction* t = def(type);
    if (t == nullptr || t->opcode != kOpTypePointer) return 0;
    const size_t tat = def_at(type);
    // A parameter's storage is its type's: the caller compares the types.
    if (!composites_.contains(word(tat, 3))) return 0;
    return type;
  }

  bool is(size_t at, uint32_t opcode, uint16_t words) const {
    return list_[at].opcode == opcode && list_[at].words == words;
  }

  // The copies of call `c`'s argument at word `w`, when they can go.
  std::optional<Copies> copies_around(size_t c, uint16_t w) const {
    const uint32_t temp = word(c, w);
    const uint32_t type = composite_pointer(temp, false);
    if (type == 0) return std::nullopt;
    // The temporary: stored once before the call, loaded once after it.
    std::optional<size_t> store_in, load_out;
    for (const Use& u : uses(temp)) {
      if (u.at == c && u.word == w) continue;
      if (u.at < c && u.word == 1 && is(u.at, kOpStore, 3) && !store_in) {
        store_in = u.at;
      } else if (u.at > c && u.word == 3 && is(u.at, kOpLoad, 4) && !load_out) {
        load_out = u.at;
      } else {
        return std::nullopt;
      }
    }
    if (!store_in || !load_out) return std::nullopt;
    // Copy in: the source loaded whole, that value used by the store alone.
    const uint32_t in_value = word(*store_in, 2);
    const Instruction* in_def = def(in_value);
    if (in_def == nullptr || uses(in_value).size() != 1) return std::nullopt;
    const size_t load_in = def_at(in_value);
    if (!is(load_in, kOpLoad, 4)) return std::nullopt;
    const uint32_t source = word(load_in, 3);
    if (composite_pointer(source, true) != type) return std::nullopt;
    // Copy out: the temporary's value stored over the source, and used by
    // nothing else.
    const uint32_t out_value = list_[*load_out].result;
    const auto& out_uses = uses(out_value);
    if (out_uses.size() != 1 || out_uses[0].word != 2) return std::nullopt;
    const size_t store_back = out_uses[0].at;
    if (!is(store_back, kOpStore, 3) || word(store_back, 1) != source) return std::nullopt;
    // One block, in this order.
    if (!(load_in < *store_in && *store_in < c && c < *load_out && *load_out < store_back)) {
      return std::nullopt;
    }
    const size_t block = list_[c].block;
    for (size_t at : {load_in, *store_in, *load_out, store_back}) {
      if (list_[at].block != block) return std::nullopt;
    }
    // Nothing between the two copies names the source, or a pointer into it
    // made before them: with it the program could tell a copy from the array
    // itself (a write through an element's pointer would reach the callee,
    // and be lost at the copy back).
    const auto aliases = pointers_into(source);
    if (!aliases) return std::nullopt;
    for (const uint32_t id : *aliases) {
      for (const Use& u : uses(id)) {
        if (u.at < load_in || u.at > store_back) continue;
        if (id != source || (u.at != load_in && u.at != store_back)) return std::nullopt;
      }
    }
    Copies copies{.source = source,
                  .drop = {load_in, *store_in, *load_out, store_back, def_at(temp)}};
    if (const auto it = names_.find(temp); it != names_.end()) {
      copies.drop.insert(copies.drop.end(), it->second.begin(), it->second.end());
    }
    return copies;
  }

  // Every id that may point into `source`'s memory: the source, every
  // result of an instruction that names one of them (access chains, copies,
  // selects and phis of pointers, calls, composites), but a load of a value
  // that is not a pointer, and each parameter a call hands one to; nothing
  // when one is stored to memory, whence a load could bring it back under
  // an id this cannot follow.
  std::optional<std::unordered_set<uint32_t>> pointers_into(uint32_t source) const {
    std::unordered_set<uint32_t> found{source};
    std::vector<uint32_t> todo{source};
    while (!todo.empty()) {
      const uint32_t id = todo.back();
      todo.pop_back();
      for (const Use& u : uses(id)) {
        const Instruction& in = list_[u.at];
        std::optional<uint32_t> reached;
        if (in.opcode == kOpStore) {
          if (u.word == 2) return std::nullopt;  // the pointer itself goes to memory
        } else if (in.opcode == kOpLoad) {
          if (pointer_types_.contains(in.type)) reached = in.result;
        } else if (in.opcode == kOpFunctionCall && u.word >= 4) {
          // Words: opcode, result type, result, function, then the
          // arguments; the callee's parameter points where the argument does.
          const auto params = parameters_.find(word(u.at, 3));
          if (params == parameters_.end() || u.word - 4u >= params->second.size()) {
            return std::nullopt;
          }
          if (found.insert(params->second[u.word - 4u]).second) {
            todo.push_back(params->second[u.word - 4u]);
          }
          reached = in.result;
        } else if (in.result != 0) {
          reached = in.result;
        }
        if (reached && found.insert(*reached).second) todo.push_back(*reached);
      }
    }
    return found;
  }

  std::span<const uint32_t> m_;
  std::vector<Instruction> list_;
  std::unordered_set<uint32_t> pointer_types_;
  std::unordered_map<uint32_t, std::vector<uint32_t>> parameters_;  // function -> its parameters
  std::unordered_map<uint32_t, size_t> defs_;
  std::unordered_map<uint32_t, std::vector<Use>> uses_;
  std::unordered_map<uint32_t, std::vector<size_t>> names_;
  std::unordered_set<uint32_t> composites_;
};

struct ContextRelease {
  void operator()(spv_context c) const { spvContextDestroy(c); }
};

}  // namespace

ArraysInPlace pass_arrays_in_place(std::span<const uint32_t> module) {
  std::unique_ptr<spv_context_t, ContextRelease> context(spvContextCreate(SPV_ENV_VULKAN_1_1));
  if (!context) throw std::bad_alloc();
  Parse parse;
  spv_diagnostic diagnostic = nullptr;
  const spv_result_t parsed = spvBinaryParse(context.get(), &parse, module.data(), module.size(),
                                             nullptr, on_instruction, &diagnostic);
  spvDiagnosticDestroy(diagnostic);
  if (parse.out_of_memory) throw std::bad_alloc();
  if (parsed != SPV_SUCCESS) {
    return ArraysInPlace{.words = {module.begin(), module.end()}, .calls_rewritten = 0};
  }
  return Rewrite(module, std::move(parse.list)).run();
}

}  // namespace lumivex::gpu::codegen
