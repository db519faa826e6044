// The NL4D stream's kernels compile to SPIR-V with shaderc at their largest
// compile-time values, without a device.
#include <gtest/gtest.h>

#include "lumivex-core/kernels/motion/regularise/kernel_table.hpp"
#include "support/spirv_check.hpp"

namespace lumivex::test::kernels::motion::regularise {
namespace {

TEST(Nl4dKernelsSpirv, EveryKernelCompilesToSpirv) {
  test::expect_every_kernel_compiles_to_spirv(kernel_table());
}

}  // namespace
}  // namespace lumivex::test::kernels::motion::regularise
