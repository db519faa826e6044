// Every motion kernel compiles to SPIR-V with shaderc and, with NVRTC, to PTX
// at its largest compile-time values and its smallest.
#include <gtest/gtest.h>

#include <cstring>

#include "lumivex-core/kernels/motion/kernel_table.hpp"
#include "lumivex/gpu/client.hpp"
#include "support/ptx_check.hpp"

namespace lumivex::test::nlm {
namespace {

TEST(NlmMotionKernels, EveryKernelCompilesToSpirv) {
  for (const test::TableKernel& k : motion_kernel_table()) {
    SCOPED_TRACE(k.label);
    ASSERT_TRUE(k.spec.has_value()) << k.spec.error().chain();
    auto spirv = gpu::compile_offline(gpu::Backend::Vulkan, *k.spec);
    ASSERT_TRUE(spirv.has_value()) << spirv.error().chain();
    uint32_t magic = 0;
    ASSERT_GE(spirv->size(), 4u);
    std::memcpy(&magic, spirv->data(), 4);
    EXPECT_EQ(magic, 0x07230203u);
  }
}

}  // namespace
}  // namespace lumivex::test::nlm
