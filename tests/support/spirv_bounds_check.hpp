// Every kernel's module against the bounds its generated text gives it
// (lumivex-gpu/src/codegen/glsl_bounds.hpp, measured as spirv_cost.hpp
// measures the module): at or below each, so no entry of the kernel is
// refused, and each bound within twice the module's own cost, so a forged
// entry may cost at most about twice the kernel (the array bounds of a
// kernel's text were once 7.7 to 19 times its arrays). Both forms a client
// compiles are held: buffers bound, and reached by address.
//
// Owns: expect_every_kernel_within_twice_its_bounds. Depends on: the GPU
// runtime's code generation (its source folder) and GoogleTest; reads any
// table whose rows have `label` and `spec` (and `alias_mask` where the
// kernel is compiled with aliasing, `for_spirv` where a row is left out). Thread safety: runs on
// the test's thread.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "codegen/glsl.hpp"
#include "codegen/glsl_bounds.hpp"
#include "codegen/spirv_cost.hpp"
#include "codegen/spirv_interface.hpp"
#include "compile/kernel_build.hpp"
#include "lumivex/gpu/client.hpp"

namespace lumivex::test {

// Called as a whole test body.
template <class Table>
void expect_every_kernel_within_twice_its_bounds(const Table& table) {
  size_t held = 0;
  for (const auto& k : table) {
    if (!k.spec) continue;
    if constexpr (requires { k.for_spirv; }) {
      if (!k.for_spirv) continue;
    }
    uint32_t alias_mask = 0;
    if constexpr (requires { k.alias_mask; }) alias_mask = k.alias_mask;
    for (const bool by_address : {false, true}) {
      SCOPED_TRACE(k.label + (by_address ? " (buffers by address)" : ""));
      gpu::KernelSpec spec = *k.spec;
      spec.buffers_by_address = by_address;
      const auto source = gpu::generate_source(gpu::Backend::Vulkan, spec, alias_mask);
      ASSERT_TRUE(source.has_value()) << source.error().chain();
      // Compiled as the runtime compiles it, without the validator's seconds
      // over the largest modules: what is held here is the interface and the
      // cost, as the cache's check reads them.
      ASSERT_TRUE(gpu::compile::set_up_compiler(gpu::codegen::vulkan_compiler()).has_value());
      const auto module = gpu::codegen::compile_glsl(spec, *source);
      ASSERT_TRUE(module.has_value()) << module.error().chain();
      const auto text = gpu::codegen::preprocess_glsl(spec, *source);
      ASSERT_TRUE(text.has_value()) << text.error().chain();
      const auto bounds = gpu::codegen::glsl_module_bounds(*text);
      ASSERT_TRUE(bounds.has_value()) << bounds.error().message();
      const auto cost = gpu::codegen::spirv::module_cost(*module);
      ASSERT_TRUE(cost.has_value()) << cost.error().message();
      const auto fits = gpu::codegen::check_spirv_interface(spec, *module, *bounds);
      EXPECT_TRUE(fits.has_value()) << fits.error().message();
      const struct {
        const char* what;
        uint64_t own;
        uint64_t bound;
      } measures[] = {
          {"largest type", cost->largest_type_bytes, bounds->largest_type_bytes},
          {"composite constants", cost->constant_bytes, bounds->constant_bytes},
          {"function storage", cost->function_bytes, bounds->function_bytes},
          {"calls", cost->calls, bounds->calls},
          {"code", cost->code_words, bounds->code_words},
      };
      for (const auto& m : measures) {
        EXPECT_LE(m.own, m.bound) << m.what;
        EXPECT_LE(m.bound, 2 * m.own) << m.what;
      }
      ++held;
    }
  }
  // The table must reach kernels, or the property proves nothing.
  EXPECT_GT(held, 0u);
}

}  // namespace lumivex::test
