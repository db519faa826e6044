// Every kernel's own module, in both forms a client compiles (buffers
// bound, and reached by address), passes the interface check every fresh
// module meets before it is stored or used (lumivex-gpu/src/codegen/
// spirv_interface.hpp): a kernel whose module failed it could not be built
// at all. The validator is left to the SPIR-V compile check
// (spirv_check.hpp, buffers bound), which spends seconds on the largest
// modules.
//
// Owns: expect_every_kernel_passes_its_interface_check. Depends on: the GPU
// runtime's code generation (its source folder) and GoogleTest; reads any
// table whose rows have `label` and `spec` (and `alias_mask` where the
// kernel is compiled with aliasing, `for_spirv` where a row is left out).
// Thread safety: runs on the test's thread.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>

#include "codegen/glsl.hpp"
#include "codegen/spirv_interface.hpp"
#include "compile/kernel_build.hpp"
#include "lumivex/gpu/client.hpp"

namespace lumivex::test {

// Called as a whole test body.
template <class Table>
void expect_every_kernel_passes_its_interface_check(const Table& table) {
  ASSERT_TRUE(gpu::compile::set_up_compiler(gpu::codegen::vulkan_compiler()).has_value());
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
      const auto module = gpu::codegen::compile_glsl(spec, *source);
      ASSERT_TRUE(module.has_value()) << module.error().chain();
      const auto fits = gpu::codegen::check_spirv_interface(spec, *module);
      EXPECT_TRUE(fits.has_value()) << fits.error().message();
      ++held;
    }
  }
  // The table must reach kernels, or the property proves nothing.
  EXPECT_GT(held, 0u);
}

}  // namespace lumivex::test
