// The NL4D stream's kernels compile to SPIR-V with shaderc at their largest
// compile-time values, without a device.
#include <gtest/gtest.h>

#include <cstring>

#include "lumivex/gpu/client.hpp"
#include "nl4d_kernels/kernel_table.hpp"

namespace lumivex::test::nl4d {
namespace {

TEST(Nl4dKernelsSpirv, EveryKernelCompilesToSpirv) {
  for (const TableKernel& k : kernel_table()) {
    SCOPED_TRACE(k.label);
    ASSERT_TRUE(k.spec.has_value()) << k.spec.error().chain();
    auto spirv = gpu::compile_offline(gpu::Backend::Vulkan, *k.spec);
    ASSERT_TRUE(spirv.has_value()) << spirv.error().chain();
    uint32_t magic = 0;
    std::memcpy(&magic, spirv->data(), 4);
    EXPECT_EQ(magic, 0x07230203u);
  }
}

}  // namespace
}  // namespace lumivex::test::nl4d
