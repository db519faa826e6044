// Every NL-means kernel compiles to SPIR-V with shaderc at its largest
// compile-time values (and its smallest), without a device.
#include <gtest/gtest.h>

#include <cstring>

#include "lumivex/gpu/client.hpp"
#include "nlm_kernels/kernel_table.hpp"

namespace lumivex::test::nlm {
namespace {

TEST(NlmKernelsSpirv, EveryKernelCompilesToSpirv) {
  for (const TableKernel& k : kernel_table()) {
    if (!k.for_spirv) continue;
    SCOPED_TRACE(k.label);
    ASSERT_TRUE(k.spec.has_value()) << k.spec.error().chain();
    auto spirv = gpu::compile_offline(gpu::Backend::Vulkan, *k.spec);
    ASSERT_TRUE(spirv.has_value()) << spirv.error().chain();
    ASSERT_GE(spirv->size(), 4u);
    uint32_t magic = 0;
    std::memcpy(&magic, spirv->data(), 4);
    EXPECT_EQ(magic, 0x07230203u);
  }
}

}  // namespace
}  // namespace lumivex::test::nlm
