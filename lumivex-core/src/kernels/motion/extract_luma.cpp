#include "kernels/motion/extract_luma.hpp"

#include <array>
#include <string_view>

#include "kernels/common/helpers.hpp"
#include "kernels/common/launch_shape.hpp"

namespace lumivex::core::kernels::motion {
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

constexpr auto kRecord = [](auto& t, const NlmMcExtractLumaInfo& info) {
  using A = NlmMcExtractLumaArgs;
  t.record("NlmMcExtractLumaInfo");
  t.field("n", info.n, as_int("LANES"));
  t.field("width", info.width, as_uint("WIDTH"));
  t.field("height", info.height, as_uint("HEIGHT"));
  t.buffer("src", pixel_elem_of(info.n), gpu::Access::ReadOnly, &A::src,
           "PIX [>= (src_frame + 1) x height x width]: the frame ring",
           frame_extent(info.width, info.height, info.n));
  t.buffer("dst", gpu::ElemType::Float, gpu::Access::WriteOnly, &A::dst,
           "float [>= (dst_frame + 1) x height x width]: the planes of level 0",
           plane_extent(info.width, info.height));
  t.scalar("src_frame", &A::src_frame, "ring slot read");
  t.scalar("dst_frame", &A::dst_frame, "plane of dst written");
};

}  // namespace

RecordTable<NlmMcExtractLumaArgs> record_table(const NlmMcExtractLumaInfo& info) {
  return collect<NlmMcExtractLumaArgs>(kRecord, info);
}

std::string debug_text(const NlmMcExtractLumaInfo& info) { return record_text(kRecord, info); }

gpu::GpuResult<gpu::KernelSpec> kernel_spec(const NlmMcExtractLumaInfo& info) {
  if (auto ok = check_size(kName, info.n, info.width, info.height); !ok) {
    return std::unexpected(ok.error());
  }
  gpu::KernelSpec spec;
  spec.name = kName;
  spec.group = kGroup;
  write_spec(kRecord, info, spec);
  spec.includes = {kPixelSource};
  spec.body = kBody;
  return spec;
}

gpu::GpuResult<void> launch(MotionLauncher& launcher,
                            const MotionKernel<NlmMcExtractLumaInfo>& kernel,
                            const NlmMcExtractLumaArgs& args) {
  const NlmMcExtractLumaInfo& info = kernel.info;
  return launch_record(launcher, kernel, image_grid(info.width, info.height, kGroup), kRecord,
                       kernel.info, args);
}

}  // namespace lumivex::core::kernels::motion
