// The pass that hands a function the caller's own array instead of glslang's
// copies (codegen/spirv_array_args.hpp), on modules as glslang makes them
// from generated GLSL: what it rewrites, what it must leave (where a copy
// and the array could be told apart), and that what comes out validates.
#include "codegen/spirv_array_args.hpp"

#include <gtest/gtest.h>
#include <shaderc/shaderc.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <spirv-tools/libspirv.hpp>
#include <string>
#include <utility>
#include <vector>

#include "codegen/glsl.hpp"
#include "codegen/spirv_interface.hpp"

namespace lumivex::gpu::codegen {
namespace {

// The module glslang makes of a kernel of one float buffer `data` with this
// body, with the options every kernel compiles with (no optimisation).
std::vector<uint32_t> glslang_module(const std::string& body) {
  KernelSpec spec;
  spec.name = "array_args";
  spec.group = {1, 1, 1};
  spec.buffers = {{"data"}};
  spec.body = body;
  auto source = generate_glsl(spec, 0, spec.key());
  EXPECT_TRUE(source.has_value());
  if (!source) return {};
  shaderc_compiler_t compiler = shaderc_compiler_initialize();
  shaderc_compile_options_t options = shaderc_compile_options_initialize();
  shaderc_compile_options_set_target_env(options, shaderc_target_env_vulkan,
                                         shaderc_env_version_vulkan_1_1);
  shaderc_compile_options_set_target_spirv(options, shaderc_spirv_version_1_3);
  shaderc_compile_options_set_optimization_level(options, shaderc_optimization_level_zero);
  shaderc_compilation_result_t result =
      shaderc_compile_into_spv(compiler, source->data(), source->size(), shaderc_compute_shader,
                               "array_args.comp", "main", options);
  std::vector<uint32_t> words;
  if (shaderc_result_get_compilation_status(result) == shaderc_compilation_status_success) {
    words.resize(shaderc_result_get_length(result) / 4);
    std::memcpy(words.data(), shaderc_result_get_bytes(result), words.size() * 4);
  } else {
    ADD_FAILURE() << shaderc_result_get_error_message(result);
  }
  shaderc_result_release(result);
  shaderc_compile_options_release(options);
  shaderc_compiler_release(compiler);
  return words;
}

std::string disassembled(const std::vector<uint32_t>& words) {
  std::string text;
  EXPECT_TRUE(spvtools::SpirvTools(SPV_ENV_VULKAN_1_1)
                  .Disassemble(words, &text,
                               SPV_BINARY_TO_TEXT_OPTION_FRIENDLY_NAMES |
                                   SPV_BINARY_TO_TEXT_OPTION_NO_HEADER));
  return text;
}

std::vector<uint32_t> assembled(const std::string& text) {
  std::vector<uint32_t> words;
  EXPECT_TRUE(spvtools::SpirvTools(SPV_ENV_VULKAN_1_1).Assemble(text, &words)) << text;
  return words;
}

// Loads of a whole array or struct of Function storage: glslang's copies.
size_t whole_copies(const std::vector<uint32_t>& words) {
  const std::string text = disassembled(words);
  size_t n = 0;
  for (size_t at = text.find("OpLoad %_arr_"); at != std::string::npos;
       at = text.find("OpLoad %_arr_", at + 1)) {
    ++n;
  }
  for (size_t at = text.find("OpLoad %Pair"); at != std::string::npos;
       at = text.find("OpLoad %Pair", at + 1)) {
    ++n;
  }
  return n;
}

void expect_valid(const std::vector<uint32_t>& words) {
  std::vector<std::byte> bytes(words.size() * 4);
  std::memcpy(bytes.data(), words.data(), bytes.size());
  auto ok = validate_spirv(bytes);
  EXPECT_TRUE(ok.has_value()) << (ok ? "" : ok.error().message()) << "\n" << disassembled(words);
}

// Functions the cases call: by-reference arrays and a struct, as the
// dialect spells them.
constexpr const char* kFunctions = R"(
struct Pair { float lo; float hi; };
void scale(ARRAY_PARAM(float, x, 4), float by) {
  UNROLL for (uint k = 0u; k < 4u; ++k) x[k] = x[k] * by;
}
void pass_on(ARRAY_PARAM(float, x, 4)) { scale(x, 2.0); }
void add_into(ARRAY_PARAM(float, to, 4), ARRAY_PARAM(float, from, 4)) {
  to[0] = 1.0;
  UNROLL for (uint k = 0u; k < 4u; ++k) to[k] = to[k] + from[k];
}
void add_one(ARRAY_PARAM(float, x, 4), INOUT(float) y) {
  x[1] = y;
  y = y + x[1];
}
void swap_pair(INOUT(Pair) p) {
  float t = p.lo;
  p.lo = p.hi;
  p.hi = t;
}
struct Holder { float values[4]; };
float kept[4];
)";

// A body: the functions above, then kernel_main filling `a` (and `b`) from
// data and writing them back.
std::string body(const std::string& calls) {
  return std::string(kFunctions) + R"(
void kernel_main() {
  float a[4];
  float b[4];
  UNROLL for (uint k = 0u; k < 4u; ++k) {
    a[k] = data[k];
    b[k] = data[k + 4u];
  }
)" + calls +
         R"(
  UNROLL for (uint k = 0u; k < 4u; ++k) {
    data[k] = a[k];
    data[k + 4u] = b[k];
  }
}
)";
}

struct Case {
  const char* name;
  std::string body;
  size_t rewritten;     // arguments handed over in place
  size_t copies_after;  // whole loads of arrays and structs left
};

TEST(SpirvArrayArgs, HandsOverTheCallersArrayWhereNothingCanTellTheCopyApart) {
  const Case cases[] = {
      // Each call: one load and one store each way, two whole loads.
      {"a local array", body("scale(a, 3.0);\n"), 1, 0},
      {"two arrays, two calls", body("scale(a, 3.0);\nscale(b, 0.5);\n"), 2, 0},
      {"in a loop the driver unrolls",
       body("UNROLL for (uint r = 0u; r < 3u; ++r) scale(a, float(r));\n"), 1, 0},
      // pass_on's parameter is handed on to scale: a parameter is a source.
      {"a parameter handed on", body("pass_on(a);\n"), 2, 0},
      {"two different arrays to one call", body("add_into(a, b);\n"), 2, 0},
      {"a struct", body("Pair p;\np.lo = a[0];\np.hi = a[1];\nswap_pair(p);\na[2] = p.lo;\n"), 1,
       0},
      // One variable twice: GLSL's copies make the second copy-out win; in
      // place the two would be one array.
      {"one array twice", body("add_into(a, a);\n"), 0, 4},
      // The array and one of its elements: the element's copy-out comes
      // after the array's.
      {"an array and its element", body("add_one(a, a[1]);\n"), 0, 2},
      // A member of a struct is no variable of its own to hand over.
      {"an array member", body("Holder h;\nh.values = a;\nscale(h.values, 2.0);\na = h.values;\n"),
       0, 4},
      // A private global may be read by the callee by name: it keeps its copy.
      {"a private global", body("kept = a;\nscale(kept, 2.0);\na = kept;\n"), 0, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint32_t> module = glslang_module(c.body);
    ASSERT_FALSE(module.empty());
    const ArraysInPlace out = pass_arrays_in_place(module);
    EXPECT_EQ(out.calls_rewritten, c.rewritten);
    EXPECT_EQ(whole_copies(out.words), c.copies_after);
    expect_valid(out.words);
    if (c.rewritten == 0) {
      EXPECT_EQ(out.words, module);
    }
    // What is left has nothing more to hand over.
    EXPECT_EQ(pass_arrays_in_place(out.words).calls_rewritten, 0u);
  }
}

// The line of `text` at or after `from` that holds `anchor`: its start and
// its end (past the newline).
std::pair<size_t, size_t> line_at(const std::string& text, const std::string& anchor,
                                  size_t from = 0) {
  const size_t at = text.find(anchor, from);
  if (at == std::string::npos) return {std::string::npos, std::string::npos};
  return {text.rfind('\n', at) + 1, text.find('\n', at) + 1};
}

// The id a line defines: "%70" of "%70 = OpLoad ...".
std::string defined(const std::string& text, std::pair<size_t, size_t> line) {
  const size_t begin = text.find('%', line.first);
  return text.substr(begin, text.find(' ', begin) - begin);
}

// Copies glslang never makes, forged from one it does: the pass reads the
// module, not glslang's habits.
TEST(SpirvArrayArgs, LeavesCopiesItCannotProveAreGlslangs) {
  const std::vector<uint32_t> module = glslang_module(body("scale(a, 3.0);\n"));
  ASSERT_EQ(pass_arrays_in_place(module).calls_rewritten, 1u);
  const std::string text = disassembled(module);
  // %in = OpLoad %_arr_float_uint_4 %a; OpStore %param %in; the call;
  // %out = OpLoad %_arr_float_uint_4 %param; OpStore %a %out.
  const auto call = line_at(text, "OpFunctionCall %void %scale_");
  const auto copy_in =
      line_at(text, "= OpLoad %_arr_float_uint_4 %a\n", text.rfind("OpLabel", call.first));
  const auto copy_out = line_at(text, "= OpLoad %_arr_float_uint_4 %param", call.second);
  ASSERT_NE(call.first, std::string::npos) << text;
  ASSERT_LT(copy_in.second, call.first) << text;
  ASSERT_NE(copy_out.first, std::string::npos) << text;
  const std::string in = defined(text, copy_in), out = defined(text, copy_out);
  const auto store_back = line_at(text, "OpStore %a " + out + "\n", copy_out.second);
  ASSERT_NE(store_back.first, std::string::npos) << text;
  // Lines inserted at places of the text (each before the line it names).
  struct Forgery {
    const char* name;
    std::vector<std::pair<size_t, std::string>> insertions;
  };
  // A pointer into `a` made before its copy in; written through between the
  // copies, it changes the array the copy back then overwrites, and in place
  // the callee would see the write: the results differ.
  const std::string element = "%forged_element = OpAccessChain %_ptr_Function_float %a %int_0\n";
  const Forgery forgeries[] = {
      {"copied back in another block",
       {{copy_out.first, "OpBranch %forged_block\n%forged_block = OpLabel\n"}}},
      {"the copied-in value stored twice", {{call.first, "OpStore %b " + in + "\n"}}},
      {"the copied-back value stored twice", {{store_back.second, "OpStore %b " + out + "\n"}}},
      {"the temporary read once more",
       {{store_back.second, "%forged_read = OpLoad %_arr_float_uint_4 %param\n"}}},
      {"an element's pointer made before, written through between",
       {{copy_in.first, element}, {call.first, "OpStore %forged_element %float_3\n"}}},
      {"a copy of an element's pointer written through",
       {{copy_in.first,
         element + "%forged_copy = OpCopyObject %_ptr_Function_float %forged_element\n"},
        {call.first, "OpStore %forged_copy %float_3\n"}}},
      {"the array's pointer copied, an element reached through the copy",
       {{copy_in.first, "%forged_alias = OpCopyObject %_ptr_Function__arr_float_uint_4 %a\n"},
        {call.first,
         "%forged_through = OpAccessChain %_ptr_Function_float %forged_alias %int_0\n"
         "OpStore %forged_through %float_3\n"}}},
  };
  for (const Forgery& f : forgeries) {
    SCOPED_TRACE(f.name);
    std::string forged = text;
    // From the last place back, so each place is still where it was.
    auto insertions = f.insertions;
    std::ranges::sort(insertions, std::greater<>());
    for (const auto& [at, lines] : insertions) forged.insert(at, lines);
    const std::vector<uint32_t> words = assembled(forged);
    ASSERT_FALSE(words.empty());
    expect_valid(words);
    const ArraysInPlace rewritten = pass_arrays_in_place(words);
    EXPECT_EQ(rewritten.calls_rewritten, 0u);
    EXPECT_EQ(rewritten.words, words);
  }
  // A pointer into the array used only outside the copies tells nothing
  // apart: the call is still handed the array.
  std::string apart = text;
  apart.insert(store_back.second, "OpStore %forged_element %float_3\n");
  apart.insert(copy_in.first, element);
  const std::vector<uint32_t> words = assembled(apart);
  expect_valid(words);
  EXPECT_EQ(pass_arrays_in_place(words).calls_rewritten, 1u);
}

TEST(SpirvArrayArgs, WhatIsNotSpirvComesBackUnchanged) {
  const std::vector<std::vector<uint32_t>> inputs = {
      {}, {0x07230203u}, {0xdeadbeefu, 1u, 2u, 3u, 4u, 5u}};
  for (const auto& words : inputs) {
    const ArraysInPlace out = pass_arrays_in_place(words);
    EXPECT_EQ(out.calls_rewritten, 0u);
    EXPECT_EQ(out.words, words);
  }
}

}  // namespace
}  // namespace lumivex::gpu::codegen
