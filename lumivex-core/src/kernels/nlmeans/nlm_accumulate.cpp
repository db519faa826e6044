#include "kernels/nlmeans/nlm_accumulate.hpp"

#include <array>
#include <string>
#include <string_view>

#include "kernels/common/helpers.hpp"
#include "kernels/common/launch_shape.hpp"

namespace lumivex::core::kernels::nlmeans {

namespace {

constexpr std::string_view kName = "nlm_accumulate";

// One invocation handles pixel (x, y), its absolute index along x and y;
// threads outside the frame return at once. It reads w_fwd at (x, y) and
// w_bwd at the backward partner (x - q_x, y - q_y) clamped into the frame,
// then accumulate_pair adds both partners (reads clamped only when one lies
// outside the frame) into the accumulators of (x, y). No shared memory. Before
// it runs: the accumulators were cleared for the pass and the weight planes
// written; each pixel is touched by one thread, so no atomics.
constexpr std::string_view kBody = R"(
void kernel_main() {
  uint x = gl_GlobalInvocationID.x;
  uint y = gl_GlobalInvocationID.y;
  if (x >= WIDTH || y >= HEIGHT) {
    return;
  }
  float w_fwd = weights_fwd[y * WIDTH + x];
  uint bx = clamp_coord(int(x) - q_x, WIDTH);
  uint by = clamp_coord(int(y) - q_y, HEIGHT);
  float w_bwd = weights_bwd[by * WIDTH + bx];
  accumulate_pair(x, y, q_x, q_y, frame_fwd, frame_bwd, w_fwd, w_bwd);
}
)";

constexpr gpu::GroupDims kGroup{32, 16, 1};

// The record's table: the binding order lives here once.
constexpr auto kRecord = [](auto& t, const NlmAccumulateInfo& info) {
  using A = NlmAccumulateArgs;
  const gpu::ElemType pix = pixel_elem_of(info.n);
  t.record("NlmAccumulateInfo");
  t.field("n", info.n, as_int("LANES"));
  t.field("width", info.width, as_uint("WIDTH"));
  t.field("height", info.height, as_uint("HEIGHT"));
  t.buffer("input_frames", pix, gpu::Access::ReadOnly, &A::input,
           "PIX [slots x height x width]: the frame ring",
           frame_extent(info.width, info.height, info.n));
  t.buffer("accum", pix, gpu::Access::ReadWrite, &A::accum,
           "PIX [height x width]: value accumulator, pixel (x, y) at y x width + x",
           frame_extent(info.width, info.height, info.n));
  t.buffer("weight_sum", gpu::ElemType::Float, gpu::Access::ReadWrite, &A::weight_sum,
           "float [height x width]: weight-sum accumulator", plane_extent(info.width, info.height));
  t.buffer("weights_fwd", gpu::ElemType::Float, gpu::Access::ReadOnly, &A::weights_fwd,
           "float [height x width]: weight plane read at p", plane_extent(info.width, info.height),
           Binding::MayAlias);
  t.buffer("weights_bwd", gpu::ElemType::Float, gpu::Access::ReadOnly, &A::weights_bwd,
           "float [height x width]: weight plane read at p - q, clamped; the single road binds "
           "weights_fwd's plane here too",
           plane_extent(info.width, info.height), Binding::MayAlias);
  t.buffer("max_weight", gpu::ElemType::Float, gpu::Access::ReadWrite, &A::max_weight,
           "float [height x width]: largest-weight accumulator",
           plane_extent(info.width, info.height));
  t.scalar("frame_fwd", &A::frame_fwd, "ring slot of the forward partner");
  t.scalar("frame_bwd", &A::frame_bwd, "ring slot of the backward partner");
  t.scalar("q_x", &A::q_x, "the offset q, x");
  t.scalar("q_y", &A::q_y, "the offset q, y");
};

}  // namespace

RecordTable<NlmAccumulateArgs> record_table(const NlmAccumulateInfo& info) {
  return collect<NlmAccumulateArgs>(kRecord, info);
}

std::string debug_text(const NlmAccumulateInfo& info) { return record_text(kRecord, info); }

uint32_t alias_mask(const NlmAccumulateInfo& info) { return kernels::alias_mask(kRecord, info); }

gpu::GpuResult<gpu::KernelSpec> kernel_spec(const NlmAccumulateInfo& info) {
  if (auto ok = check_size(kName, info.n, info.width, info.height); !ok) {
    return std::unexpected(ok.error());
  }
  gpu::KernelSpec spec;
  spec.name = kName;
  spec.group = kGroup;
  spec.exact = true;
  write_spec(kRecord, info, spec);
  spec.includes = {kPixelSource, kFrameAccessSource, kAccumulatePairSource};
  spec.body = kBody;
  return spec;
}

gpu::GpuResult<void> launch(gpu::GpuClient& client, const gpu::PreparedKernel& kernel,
                            const NlmAccumulateInfo& info, const NlmAccumulateArgs& args) {
  return launch_record(client, kernel, image_grid(info.width, info.height, kGroup), kRecord, info,
                       args);
}

gpu::GpuResult<void> launch(gpu::GpuClient& client, const NlmAccumulateInfo& info,
                            const NlmAccumulateArgs& args) {
  auto spec = kernel_spec(info);
  if (!spec) return std::unexpected(spec.error());
  return launch_record(client, *spec, image_grid(info.width, info.height, kGroup), kRecord, info,
                       args);
}

}  // namespace lumivex::core::kernels::nlmeans
