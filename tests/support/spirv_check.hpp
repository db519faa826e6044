// The SPIR-V compile check shared by the kernel tables of the test folders:
// every kernel compiles with shaderc, without a device, into a module that
// opens with the SPIR-V magic number, holds more than its header, and passes
// the checks every fresh module meets before it is stored or used
// (compile_offline runs them: its interface against the description, the
// validator), so no kernel fails to build for them.
//
// Owns: expect_every_kernel_compiles_to_spirv. Depends on: the GPU runtime
// and GoogleTest; reads any table whose rows have `label` and `spec` (and,
// where the kernel is compiled with aliasing, `alias_mask`, and `for_spirv`
// where a row is left out, as TableKernel has).
// Thread safety: runs on the test's thread.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "lumivex/gpu/client.hpp"

namespace lumivex::test {

// Called as a whole test body: the first fatal failure ends the loop and so
// the test.
template <class Table>
void expect_every_kernel_compiles_to_spirv(const Table& table) {
  for (const auto& k : table) {
    if constexpr (requires { k.for_spirv; }) {
      if (!k.for_spirv) continue;
    }
    SCOPED_TRACE(k.label);
    ASSERT_TRUE(k.spec.has_value()) << k.spec.error().chain();
    uint32_t alias_mask = 0;
    if constexpr (requires { k.alias_mask; }) alias_mask = k.alias_mask;
    auto spirv = gpu::compile_offline(gpu::Backend::Vulkan, *k.spec, alias_mask);
    ASSERT_TRUE(spirv.has_value()) << spirv.error().chain();
    // The header alone is five words.
    ASSERT_GT(spirv->size(), 20u);
    uint32_t magic = 0;
    std::memcpy(&magic, spirv->data(), 4);
    EXPECT_EQ(magic, 0x07230203u);
  }
}

}  // namespace lumivex::test
