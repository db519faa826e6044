#include "kernels/motion/downscale.hpp"

#include <array>
#include <string_view>

#include "kernels/common/launch_shape.hpp"

namespace lumivex::core::kernels::motion {
namespace {

constexpr std::string_view kName = "nlm_mc_downscale";

// One invocation writes destination element (x, y), its absolute index along
// x and y; threads outside the destination return at once. The four taps
// (x0, y0), (x1, y0), (x0, y1), (x1, y1) are added in that order and the sum
// times 0.25 is stored (the kernel is exact). No shared memory. Before it
// runs: the source plane is complete.
constexpr std::string_view kBody = R"(
void kernel_main() {
  uint x = gl_GlobalInvocationID.x;
  uint y = gl_GlobalInvocationID.y;
  if (x >= DST_WIDTH || y >= DST_HEIGHT) {
    return;
  }
  uint x0 = 2u * x;
  uint y0 = 2u * y;
  uint x1 = x0 + 1u < SRC_WIDTH ? x0 + 1u : x0;
  uint y1 = y0 + 1u < SRC_HEIGHT ? y0 + 1u : y0;
  uint base = src_frame * SRC_WIDTH * SRC_HEIGHT;
  float a = src[base + y0 * SRC_WIDTH + x0];
  float b = src[base + y0 * SRC_WIDTH + x1];
  float c = src[base + y1 * SRC_WIDTH + x0];
  float d = src[base + y1 * SRC_WIDTH + x1];
  PRECISE float s = ((a + b) + c) + d;
  PRECISE float mean = s * 0.25;
  dst[(dst_frame * DST_HEIGHT + y) * DST_WIDTH + x] = mean;
}
)";

constexpr gpu::GroupDims kGroup{16, 16, 1};

bool halves(uint32_t src, uint32_t dst) {
  return src >= 1 && dst >= 1 && 2 * (uint64_t{dst} - 1) <= uint64_t{src} - 1;
}

constexpr auto kRecord = [](auto& t, const NlmMcDownscaleInfo& info) {
  using A = NlmMcDownscaleArgs;
  t.record("NlmMcDownscaleInfo");
  t.field("src_width", info.src_width, as_uint("SRC_WIDTH"));
  t.field("src_height", info.src_height, as_uint("SRC_HEIGHT"));
  t.field("dst_width", info.dst_width, as_uint("DST_WIDTH"));
  t.field("dst_height", info.dst_height, as_uint("DST_HEIGHT"));
  t.buffer("src", gpu::ElemType::Float, gpu::Access::ReadOnly, &A::src,
           "float [>= (src_frame + 1) x src_height x src_width]: the finer planes",
           plane_extent(info.src_width, info.src_height));
  t.buffer("dst", gpu::ElemType::Float, gpu::Access::WriteOnly, &A::dst,
           "float [>= (dst_frame + 1) x dst_height x dst_width]: the coarser planes",
           plane_extent(info.dst_width, info.dst_height));
  t.scalar("src_frame", &A::src_frame, "plane of src read");
  t.scalar("dst_frame", &A::dst_frame, "plane of dst written");
};

}  // namespace

RecordTable<NlmMcDownscaleArgs> record_table(const NlmMcDownscaleInfo& info) {
  return collect<NlmMcDownscaleArgs>(kRecord, info);
}

std::string debug_text(const NlmMcDownscaleInfo& info) { return record_text(kRecord, info); }

gpu::GpuResult<gpu::KernelSpec> kernel_spec(const NlmMcDownscaleInfo& info) {
  if (!halves(info.src_width, info.dst_width) || !halves(info.src_height, info.dst_height)) {
    return record_fault(kName, "a " + std::to_string(info.dst_width) + "x" +
                                   std::to_string(info.dst_height) + " level is not a halving of " +
                                   std::to_string(info.src_width) + "x" +
                                   std::to_string(info.src_height));
  }
  gpu::KernelSpec spec;
  spec.name = kName;
  spec.group = kGroup;
  write_spec(kRecord, info, spec);
  spec.body = kBody;
  spec.exact = true;
  return spec;
}

gpu::GpuResult<void> launch(MotionLauncher& launcher,
                            const MotionKernel<NlmMcDownscaleInfo>& kernel,
                            const NlmMcDownscaleArgs& args) {
  const NlmMcDownscaleInfo& info = kernel.info;
  return launch_record(launcher, kernel, image_grid(info.dst_width, info.dst_height, kGroup),
                       kRecord, kernel.info, args);
}

}  // namespace lumivex::core::kernels::motion
