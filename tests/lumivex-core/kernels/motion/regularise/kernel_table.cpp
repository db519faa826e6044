/*
 * Supplies a small compute kernel that calls the regulariser's device functions on values from
 * buffers, and lists it in the table that the compile test walks.
 */
#include "lumivex-core/kernels/motion/regularise/kernel_table.hpp"

#include <string_view>

#include "kernels/motion/regularise_functions.hpp"

namespace lumivex::test::kernels::motion::regularise {
namespace {

// Each case is nine ints, a count and then eight values: case 2 has its count at 18 and values at
// 19 to 26. The result has the same layout, with the median first and then the array as the call
// left it. The two lists have separate limits because their lengths may differ.
constexpr std::string_view kFunctionsBody = R"(
void kernel_main() {
  uint i = gl_GlobalInvocationID.x;
  if (i < count) {
    int values[8];
    for (uint k = 0u; k < 8u; ++k) {
      values[k] = cases[9u * i + 1u + k];
    }
    results[9u * i] = median_of(values, uint(cases[9u * i]));
    for (uint k = 0u; k < 8u; ++k) {
      results[9u * i + 1u + k] = values[k];
    }
  }
  if (i < count2) {
    mapped[2u * i] = clamp_coord(coords[3u * i], coords[3u * i + 1u]);
    mapped[2u * i + 1u] = abs_i32(coords[3u * i + 2u]);
  }
}
)";

}  // namespace

gpu::KernelSpec regularise_functions_kernel() {
  gpu::KernelSpec spec;
  spec.name = "nl4d_regularise_functions_test";
  spec.group = {64, 1, 1};
  spec.buffers = {{"cases", gpu::ElemType::Int, gpu::Access::ReadOnly},
                  {"results", gpu::ElemType::Int, gpu::Access::WriteOnly},
                  {"coords", gpu::ElemType::Int, gpu::Access::ReadOnly},
                  {"mapped", gpu::ElemType::Int, gpu::Access::WriteOnly}};
  spec.scalars = {{"count", gpu::ScalarType::Uint}, {"count2", gpu::ScalarType::Uint}};
  spec.includes = {core::kernels::motion::kRegulariseFunctionsSource};
  spec.body = kFunctionsBody;
  return spec;
}

std::vector<TableKernel> kernel_table() {
  return {
      {"regulariser device functions", regularise_functions_kernel()},
  };
}

}  // namespace lumivex::test::kernels::motion::regularise
