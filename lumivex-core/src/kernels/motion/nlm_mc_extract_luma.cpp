/*
 * Describes and launches a GPU kernel that copies the first lane of each pixel in one frame of src
 * into a frame of dst that holds one float per pixel. kernel_spec fixes the lane count and frame
 * size as constants, while launch supplies the two frame slots as scalars, so one built kernel
 * serves different slots. Both share kGroup, which keeps the launch grid in step with the group
 * size the kernel was built with.
 */
#include "kernels/motion/nlm_mc_extract_luma.hpp"

#include <array>
#include <string_view>

#include "kernels/common/helpers.hpp"
#include "kernels/common/launch_shape.hpp"

namespace lumivex::core::nlmeans::kernels {
namespace {

constexpr std::string_view kName = "nlm_mc_extract_luma";

// One invocation copies pixel (x, y), its absolute index along x and y;
// threads outside the frame return at once. No shared memory, no barrier.
// Before it runs: slot src_frame of src holds the frame.
constexpr std::string_view kBody = R"(
void kernel_main() {
  uint x = gl_GlobalInvocationID.x;
  uint y = gl_GlobalInvocationID.y;
  if (x >= WIDTH || y >= HEIGHT) {
    return;
  }
  PIX v = src[(src_frame * HEIGHT + y) * WIDTH + x];
#if LANES == 1
  dst[(dst_frame * HEIGHT + y) * WIDTH + x] = v;
#else
  dst[(dst_frame * HEIGHT + y) * WIDTH + x] = v.x;
#endif
}
)";

constexpr gpu::GroupDims kGroup{16, 16, 1};

}  // namespace

std::string debug_text(const NlmMcExtractLumaInfo& info) {
  return FieldText("NlmMcExtractLumaInfo")
      .field("n", info.n)
      .field("width", info.width)
      .field("height", info.height)
      .done();
}

gpu::GpuResult<gpu::KernelSpec> kernel_spec(const NlmMcExtractLumaInfo& info) {
  // Has to come before the buffer list, which dereferences the result of pixel_elem without
  // testing it for an error.
  if (auto ok = check_size(kName, info.n, info.width, info.height); !ok) {
    return std::unexpected(ok.error());
  }
  gpu::KernelSpec spec;
  spec.name = kName;
  spec.group = kGroup;
  spec.buffers = {{"src", *pixel_elem(kName, info.n), gpu::Access::ReadOnly},
                  {"dst", gpu::ElemType::Float, gpu::Access::WriteOnly}};
  // Slots count whole frames: with WIDTH 4 and HEIGHT 3, pixel (1, 1) of slot 2 is element (2 * 3
  // + 1) * 4 + 1 = 29.
  spec.scalars = {{"src_frame", gpu::ScalarType::Uint}, {"dst_frame", gpu::ScalarType::Uint}};
  spec.consts = {const_int("LANES", static_cast<int64_t>(info.n)), const_u32("WIDTH", info.width),
                 const_u32("HEIGHT", info.height)};
  spec.includes = {kPixelSource};
  spec.body = kBody;
  return spec;
}

gpu::GpuResult<void> launch(MotionLauncher& launcher,
                            const MotionKernel<NlmMcExtractLumaInfo>& kernel,
                            const NlmMcExtractLumaArgs& args) {
  const NlmMcExtractLumaInfo& info = kernel.info;
  // Same order as spec.buffers; the scalars likewise follow spec.scalars.
  const std::array bindings{args.src, args.dst};
  const std::array<gpu::ScalarValue, 2> scalars{args.src_frame, args.dst_frame};
  return launcher.launch(kernel, image_grid(info.width, info.height, kGroup), bindings, scalars);
}

}  // namespace lumivex::core::nlmeans::kernels
