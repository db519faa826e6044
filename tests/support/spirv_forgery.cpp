/*
 * Lets a test change a compiled SPIR-V module as text: forged() disassembles it, hands the text to
 * an edit callback and assembles the result. Edits find their place by substring, line_of()
 * reading a line and replace_line() swapping it; add_storage_image() is such an edit, built from
 * both. Problems are reported as GoogleTest failures, so these calls belong inside a running test.
 */
#include "support/spirv_forgery.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <spirv-tools/libspirv.hpp>

namespace lumivex::test::spirv {
namespace {

std::vector<uint32_t> words_of(const std::vector<std::byte>& module) {
  std::vector<uint32_t> words(module.size() / 4);
  // Copied, not cast, since bytes need not be aligned for uint32_t; a partial last word is
  // dropped, so 10 bytes give 2 words.
  if (!words.empty()) std::memcpy(words.data(), module.data(), words.size() * 4);
  return words;
}

// The id of the type the text declares with `declaration` ("OpTypeVector
// %float 4"), or a new one declared under `name` into `types`: SPIR-V
// refuses a second declaration of one non-aggregate type.
std::string type_of(const std::string& text, const std::string& declaration,
                    const std::string& name, std::string& types) {
  const std::string line = line_of(text, "= " + declaration + "\n");
  // The id is what stands before the first space: "%v4float = OpTypeVector %float 4" gives
  // "%v4float".
  if (!line.empty()) return line.substr(0, line.find(' '));
  types += name + " = " + declaration + "\n";
  return name;
}

}  // namespace

std::string disassembled(const std::vector<std::byte>& module) {
  std::string text;
  // Friendly names give ids such as %float and %main, which the anchors in add_storage_image()
  // rely on.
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
  // A fatal assertion leaves only this function: the text stays unchanged and the caller goes on.
  ASSERT_NE(at, std::string::npos) << "no line with " << anchor << " in\n" << text;
  // On the first line rfind() gives npos, and npos + 1 wraps to 0, the start of the text.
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
  // Module-scope declarations must precede all functions, so this counts on %main being the first
  // one; its own line is put back after them.
  replace_line(text, "%main = OpFunction", types + line_of(text, "%main = OpFunction"));
  const std::string first_decoration = line_of(text, "OpDecorate ");
  ASSERT_FALSE(first_decoration.empty()) << text;
  // Decorations come before types in a module's layout, so these name %forged_image ahead of its
  // declaration.
  replace_line(text, first_decoration,
               "OpDecorate %forged_image DescriptorSet 1\nOpDecorate %forged_image Binding 0\n" +
                   first_decoration);
  const std::string call = line_of(text, "OpFunctionCall %void %kernel_main_");
  ASSERT_FALSE(call.empty()) << text;
  // Placed right after the call, the write of 1.0 at (0, 0) runs once the kernel's body has
  // returned.
  replace_line(text, call,
               call +
                   "\n%forged_loaded = OpLoad %forged_image_type %forged_image\n"
                   "OpImageWrite %forged_loaded %forged_coord %forged_texel");
}

}  // namespace lumivex::test::spirv
