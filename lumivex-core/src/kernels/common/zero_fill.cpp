#include "kernels/common/zero_fill.hpp"

#include "kernels/common/launch_shape.hpp"

namespace lumivex::core::kernels {
namespace {

// One body per element type, told apart only by the zero they store.
constexpr std::string_view kFloatBody = R"(
void kernel_main() {
  for (uint i = gl_GlobalInvocationID.x; i < LENGTH; i += TOTAL_THREADS) {
    dst[i] = 0.0f;
  }
}
)";

constexpr std::string_view kIntBody = R"(
void kernel_main() {
  for (uint i = gl_GlobalInvocationID.x; i < LENGTH; i += TOTAL_THREADS) {
    dst[i] = 0;
  }
}
)";

}  // namespace

gpu::KernelSpec zero_fill_spec(std::string_view name, gpu::ElemType elem) {
  gpu::KernelSpec spec;
  spec.name = name;
  spec.group = {.x = kElementGroupSize, .y = 1, .z = 1};
  spec.body = elem == gpu::ElemType::Int ? kIntBody : kFloatBody;
  return spec;
}

}  // namespace lumivex::core::kernels
