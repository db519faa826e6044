// The CUDA compile check shared by the kernel tables of the NL-means test
// folders: every kernel compiles to PTX with NVRTC, with its entry point in
// the text. A missing NVRTC skips (fails under CI=true).
//
// Owns: expect_every_kernel_compiles_to_ptx. Depends on: the GPU runtime and
// GoogleTest; reads any table whose rows have `label` and `spec` (and, where
// the kernel is compiled with aliasing, `alias_mask`, and `for_cuda` where a
// row is left out, as TableKernel has).
// Thread safety: runs on the test's thread.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "lumivex/gpu/client.hpp"
#include "support/require.hpp"

namespace lumivex::test {

// Called as a whole test body: the first fatal failure or skip ends the loop
// and so the test.
template <class Table>
void expect_every_kernel_compiles_to_ptx(const Table& table) {
  for (const auto& k : table) {
    if constexpr (requires { k.for_cuda; }) {
      if (!k.for_cuda) continue;
    }
    SCOPED_TRACE(k.label);
    ASSERT_TRUE(k.spec.has_value()) << k.spec.error().chain();
    uint32_t alias_mask = 0;
    if constexpr (requires { k.alias_mask; }) alias_mask = k.alias_mask;
    auto ptx = gpu::compile_offline(gpu::Backend::Cuda, *k.spec, alias_mask);
    if (!ptx && ptx.error().kind() == gpu::GpuFault::Kind::DriverMissing) {
      LMX_MISSING("NVRTC not available: " + ptx.error().chain());
    }
    ASSERT_TRUE(ptx.has_value()) << ptx.error().chain();
    const std::string text(reinterpret_cast<const char*>(ptx->data()), ptx->size());
    EXPECT_NE(text.find(".entry " + k.spec->name + "("), std::string::npos);
  }
}

}  // namespace lumivex::test
