// The kernel cache's check of a module whose kernel reads a buffer as
// texels: the kernel's own module passes; a module that reads it another
// way, binds it elsewhere, or reads a texel buffer the kernel does not have
// is refused (another kernel's code, or a file put in the entry's place).
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "codegen/glsl.hpp"
#include "codegen/glsl_bounds.hpp"
#include "codegen/spirv_interface.hpp"
#include "compile/kernel_build.hpp"
#include "lumivex-gpu/codegen/dialect_kernels.hpp"
#include "lumivex/gpu/client.hpp"
#include "support/spirv_forgery.hpp"

namespace lumivex::test {
namespace {

using gpu::KernelSpec;

// Holds a kernel's compiled module beside the bounds read from its source. The test builds two of
// these from nearly equal specs, one reading its first buffer as texels and one as plain storage,
// then crosses specs with modules and edits the texel module's disassembly to make further
// mismatches. Each case goes through the same interface check.
struct Built {
  std::vector<std::byte> module;
  gpu::codegen::ModuleBounds bounds;
};

// Failures are recorded with EXPECT because gtest's ASSERT macros return without a value and
// cannot be used here; callers test the module for emptiness.
Built build(const KernelSpec& spec) {
  Built b;
  const auto source = gpu::generate_source(gpu::Backend::Vulkan, spec, 0);
  EXPECT_TRUE(source.has_value()) << source.error().chain();
  EXPECT_TRUE(gpu::compile::set_up_compiler(gpu::codegen::vulkan_compiler()).has_value());
  auto module = gpu::codegen::compile_glsl(spec, *source);
  EXPECT_TRUE(module.has_value()) << module.error().chain();
  // The bounds come from the preprocessed GLSL, not from the compiled module.
  const auto text = gpu::codegen::preprocess_glsl(spec, *source);
  EXPECT_TRUE(text.has_value()) << text.error().chain();
  const auto bounds = gpu::codegen::glsl_module_bounds(*text);
  EXPECT_TRUE(bounds.has_value()) << bounds.error().message();
  b.module = std::move(*module);
  b.bounds = *bounds;
  return b;
}

TEST(TexelInterface, OwnModulePassesAndEveryOtherReadingIsRefused) {
  const KernelSpec texels = codegen::dialect::texels_kernel();
  // A copy, so the two specs differ only in the first buffer's flag and the body that reads it.
  KernelSpec plain = texels;
  plain.buffers[0].texels = false;
  plain.body = "void kernel_main() { dst[0] = input[0] + plain[0]; }\n";
  const Built own = build(texels);
  const Built stored = build(plain);
  ASSERT_FALSE(own.module.empty());
  ASSERT_FALSE(stored.module.empty());
  // Passes own.bounds whichever module is checked, so between cases only the spec and the module
  // vary.
  const auto check = [&](const KernelSpec& spec, const std::vector<std::byte>& module) {
    return gpu::codegen::check_spirv_interface(spec, module, own.bounds);
  };
  {
    const auto ok = check(texels, own.module);
    EXPECT_TRUE(ok.has_value()) << ok.error().message();
  }

  using spirv::forged;
  using spirv::replace_line;
  const std::string text = spirv::disassembled(own.module);
  // The edits below search this line for "Buffer" and "Unknown"; were either absent, find would
  // give npos and replace would throw.
  ASSERT_NE(text.find("OpTypeImage %float Buffer 0 0 0 1 Unknown"), std::string::npos) << text;
  // The image type's `from` written as `to`.
  const auto image_changed = [&](const std::string& from, const std::string& to) {
    // With "Buffer" and "2D", the type becomes OpTypeImage %float 2D 0 0 0 1 Unknown.
    return forged(own.module, [&](std::string& t) {
      const std::string line = spirv::line_of(t, "OpTypeImage %float Buffer");
      std::string changed = line;
      changed.replace(changed.find(from), from.size(), to);
      replace_line(t, line, changed);
    });
  };
  const struct {
    const char* what;
    const KernelSpec* spec;
    std::vector<std::byte> module;
    // A fragment the error must contain, so a refusal for some unrelated reason fails the case.
    const char* says;
  } refused[] = {
      {"the texel buffer against a kernel that binds it as a storage buffer", &plain, own.module,
       "does not have"},
      {"a storage buffer where the kernel reads texels", &texels, stored.module, "reads as texels"},
      {"the texel buffer at another binding", &texels,
       forged(own.module,
              [](std::string& t) {
                // Only the decoration moves, so the expected message quotes binding 1 from the
                // module, not the spec's 0.
                replace_line(t, "OpDecorate %lmx_texels_input Binding 0",
                             "OpDecorate %lmx_texels_input Binding 1");
              }),
       "binds buffer input at set 0, binding 1"},
      {"a texel buffer of another dimension", &texels, image_changed("Buffer", "2D"),
       "a texel buffer of 32-bit floats"},
      {"a texel buffer of another format", &texels, image_changed("Unknown", "R32f"),
       "a texel buffer of 32-bit floats"},
  };
  for (const auto& r : refused) {
    SCOPED_TRACE(r.what);
    ASSERT_FALSE(r.module.empty());
    const auto result = check(*r.spec, r.module);
    // ASSERT, since error() may not be read from a result that holds a value; it also ends the
    // test, skipping later rows.
    ASSERT_FALSE(result.has_value());
    EXPECT_NE(result.error().message().find(r.says), std::string::npos) << result.error().message();
  }
}

}  // namespace
}  // namespace lumivex::test
