// Every NL-means kernel compiles to SPIR-V with shaderc at its largest
// compile-time values (and its smallest), without a device.
#include <gtest/gtest.h>

#include "lumivex-core/kernels/nlmeans/kernel_table.hpp"
#include "support/spirv_check.hpp"

namespace lumivex::test::nlm {
namespace {

TEST(NlmKernelsSpirv, EveryKernelCompilesToSpirv) {
  expect_every_kernel_compiles_to_spirv(kernel_table());
}

}  // namespace
}  // namespace lumivex::test::nlm
