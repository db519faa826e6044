#include "support/spirv_forgery.hpp"

#include <gtest/gtest.h>
#include <xxhash.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <spirv-tools/libspirv.hpp>

namespace lumivex::test::spirv {
namespace {

std::vector<uint32_t> words_of(const std::vector<std::byte>& module) {
  std::vector<uint32_t> words(module.size() / 4);
  if (!words.empty()) std::memcpy(words.data(), module.data(), words.size() * 4);
  return words;
}

// The id of the type the text declares with `declaration` ("OpTypeVector
// %float 4"), or a new one declared under `name` into `types`: SPIR-V
// refuses a second declaration of one non-aggregate type.
std::string type_of(const std::string& text, const std::string& declaration,
                    const std::string& name, std::string& types) {
  const std::string line = line_of(text, "= " + declaration + "\n");
  if (!line.empty()) return line.substr(0, line.find(' '));
  types += name + " = " + declaration + "\n";
  return name;
}

}  // namespace

std::string disassembled(const std::vector<std::byte>& module) {
  std::string text;
  EXPECT_TRUE(spvtools::SpirvTools(SPV_ENV_VULKAN_1_1)
                  .Disassemble(words_of(module), &text,
                               SPV_BINARY_TO_TEXT_OPTION_FRIENDLY_NAMES |
                                   SPV_BINARY_TO_TEXT_OPTION_NO_HEADER));
  return text;
}

std::vector<std::byte> forged(const std::vector<std::byte>& module,
                              const std::function<void(std::string&)>& edit) {
  std::string text = disassembled(module);
  edit(text);
  std::vector<uint32_t> out;
  EXPECT_TRUE(spvtools::SpirvTools(SPV_ENV_VULKAN_1_1).Assemble(text, &out)) << text;
  std::vector<std::byte> bytes(out.size() * 4);
  if (!bytes.empty()) std::memcpy(bytes.data(), out.data(), bytes.size());
  return bytes;
}

void replace_line(std::string& text, const std::string& anchor, const std::string& lines) {
  const size_t at = text.find(anchor);
  ASSERT_NE(at, std::string::npos) << "no line with " << anchor << " in\n" << text;
  const size_t begin = text.rfind('\n', at) + 1;
  const size_t end = text.find('\n', at);
  text.replace(begin, end - begin, lines);
}

std::string line_of(const std::string& text, const std::string& anchor) {
  const size_t at = text.find(anchor);
  if (at == std::string::npos) return {};
  const size_t begin = text.rfind('\n', at) + 1;
  return text.substr(begin, text.find('\n', at) - begin);
}

bool validates(const std::vector<std::byte>& module) {
  return spvtools::SpirvTools(SPV_ENV_VULKAN_1_1).Validate(words_of(module));
}

void add_storage_image(std::string& text) {
  std::string types;
  const std::string texel = type_of(text, "OpTypeVector %float 4", "%forged_v4float", types);
  const std::string coord = type_of(text, "OpTypeVector %uint 2", "%forged_v2uint", types);
  types +=
      "%forged_image_type = OpTypeImage %float 2D 0 0 0 2 R32f\n"
      "%forged_image_pointer = OpTypePointer UniformConstant %forged_image_type\n"
      "%forged_image = OpVariable %forged_image_pointer UniformConstant\n"
      "%forged_zero = OpConstant %uint 0\n"
      "%forged_one = OpConstant %float 1\n"
      "%forged_coord = OpConstantComposite " +
      coord +
      " %forged_zero %forged_zero\n"
      "%forged_texel = OpConstantComposite " +
      texel + " %forged_one %forged_one %forged_one %forged_one\n";
  replace_line(text, "%main = OpFunction", types + line_of(text, "%main = OpFunction"));
  const std::string first_decoration = line_of(text, "OpDecorate ");
  ASSERT_FALSE(first_decoration.empty()) << text;
  replace_line(text, first_decoration,
               "OpDecorate %forged_image DescriptorSet 1\nOpDecorate %forged_image Binding 0\n" +
                   first_decoration);
  const std::string call = line_of(text, "OpFunctionCall %void %kernel_main_");
  ASSERT_FALSE(call.empty()) << text;
  replace_line(text, call,
               call +
                   "\n%forged_loaded = OpLoad %forged_image_type %forged_image\n"
                   "OpImageWrite %forged_loaded %forged_coord %forged_texel");
}

namespace {

// The entry point's call of the kernel's body: the first instruction of its
// first block, where a variable may go before it.
constexpr char kEntryCall[] = "OpFunctionCall %void %kernel_main_";

// Puts `declarations` (types, constants) ahead of the entry point.
void declare(std::string& text, const std::string& declarations) {
  replace_line(text, "%main = OpFunction", declarations + line_of(text, "%main = OpFunction"));
}

// The chain's types, its last named %forged_chain.
std::string struct_chain(const std::string& text, int log2_floats, std::string& types) {
  const std::string f = type_of(text, "OpTypeFloat 32", "%forged_float", types);
  std::string previous = f;
  for (int k = 0; k < log2_floats; ++k) {
    const std::string name =
        k + 1 == log2_floats ? "%forged_chain" : "%forged_chain_" + std::to_string(k);
    types += name + " = OpTypeStruct " + previous + " " + previous + "\n";
    previous = name;
  }
  return previous;
}

}  // namespace

void add_decoration_id_group(std::string& text, int decorations, int targets) {
  replace_line(
      text, "OpExtInstImport",
      "OpExtension \"SPV_GOOGLE_hlsl_functionality1\"\n" + line_of(text, "OpExtInstImport"));
  std::string types;
  const std::string uint = type_of(text, "OpTypeInt 32 0", "%forged_uint", types);
  // At most a thousand ids, each named again and again: a use costs a word.
  const int ids = std::min(targets, 1000);
  for (int k = 0; k < ids; ++k) {
    types += "%forged_target_" + std::to_string(k) + " = OpConstant " + uint + " " +
             std::to_string(1000000 + k) + "\n";
  }
  std::string group;
  group.reserve(size_t(decorations) * 64 + size_t(targets) * 20);
  // Each decoration its own: a consumer keeps one of equal decorations.
  for (int k = 0; k < decorations; ++k) {
    group +=
        "OpDecorateId %forged_group CounterBuffer %forged_target_" + std::to_string(k % ids) + "\n";
  }
  group += "%forged_group = OpDecorationGroup";
  for (int k = 0; k < targets; ++k) {
    // An instruction holds at most 65,535 words: a use every 10,000 ids.
    if (k % 10000 == 0) group += "\nOpGroupDecorate %forged_group";
    group += " %forged_target_" + std::to_string(k % ids);
  }
  const std::string first_decoration = line_of(text, "OpDecorate ");
  ASSERT_FALSE(first_decoration.empty()) << text;
  replace_line(text, first_decoration, group + "\n" + first_decoration);
  declare(text, types);
}

void add_null_struct_chain(std::string& text, int log2_floats) {
  std::string types;
  const std::string chain = struct_chain(text, log2_floats, types);
  declare(text, types + "%forged_null = OpConstantNull " + chain + "\n");
}

void add_local_struct_chain(std::string& text, int log2_floats) {
  std::string types;
  const std::string chain = struct_chain(text, log2_floats, types);
  declare(text, types + "%forged_chain_pointer = OpTypePointer Function " + chain + "\n");
  const std::string call = line_of(text, kEntryCall);
  ASSERT_FALSE(call.empty()) << text;
  replace_line(text, call, "%forged_local = OpVariable %forged_chain_pointer Function\n" + call);
}

void add_call_tree(std::string& text, int depth) {
  std::string types;
  const std::string function = type_of(text, "OpTypeFunction %void", "%forged_function", types);
  const std::string uint = type_of(text, "OpTypeInt 32 0", "%forged_uint", types);
  // Workgroup scope, acquire-release of workgroup memory: a barrier no
  // driver may drop, so each inlined copy stays.
  types += "%forged_scope = OpConstant " + uint + " 2\n%forged_semantics = OpConstant " + uint +
           " 264\n";
  declare(text, types);
  const std::string call = line_of(text, kEntryCall);
  ASSERT_FALSE(call.empty()) << text;
  replace_line(text, call, "%forged_call = OpFunctionCall %void %forged_f0\n" + call);
  for (int k = 0; k <= depth; ++k) {
    const std::string f = "%forged_f" + std::to_string(k);
    text += f + " = OpFunction %void None " + function + "\n" + f +
            "_entry = OpLabel\nOpMemoryBarrier %forged_scope %forged_semantics\n";
    if (k < depth) {
      const std::string next = "%forged_f" + std::to_string(k + 1);
      text += f + "_a = OpFunctionCall %void " + next + "\n" + f + "_b = OpFunctionCall %void " +
              next + "\n";
    }
    text += "OpReturn\nOpFunctionEnd\n";
  }
}

std::vector<std::byte> payload_of(const std::vector<std::byte>& entry) {
  if (entry.size() < kEntryHeaderBytes) return {};
  return {entry.begin() + kEntryHeaderBytes, entry.end()};
}

std::vector<std::byte> with_payload(const std::vector<std::byte>& entry,
                                    const std::vector<std::byte>& payload) {
  std::vector<std::byte> out(entry.begin(), entry.begin() + kEntryHeaderBytes);
  const uint64_t length = payload.size();
  const uint64_t checksum = XXH3_64bits(payload.data(), payload.size());
  std::memcpy(out.data() + 24, &length, 8);
  std::memcpy(out.data() + 32, &checksum, 8);
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

}  // namespace lumivex::test::spirv
