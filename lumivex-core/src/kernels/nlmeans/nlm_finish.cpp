#include "kernels/nlmeans/nlm_finish.hpp"

#include <array>
#include <string>
#include <string_view>

#include "kernels/common/helpers.hpp"
#include "kernels/common/launch_shape.hpp"
#include "kernels/common/spec_builder.hpp"

namespace lumivex::core::nlmeans::kernels {

namespace {

constexpr std::string_view kName = "nlm_finish";

// One invocation finishes pixel (x, y), its absolute index along x and y;
// threads outside the frame return at once. With VISIT_CENTRE the centre
// pixel is first added with weight 1: acc + centre, weight_sum + 1 and
// max(max_weight, 1). wc = wref x max_weight, total = wc + weight_sum; when total > 1e-30 (an
// ordered test, so NaN fails) each real lane is ((centre x wc) + acc) x (1 / total), in that
// grouping (the kernel is exact), else the centre lane. Spare lanes are 0.0. No shared memory.
// Before it runs: every producer of the pass has added into the accumulators.
constexpr std::string_view kBody = R"(
void kernel_main() {
  uint x = gl_GlobalInvocationID.x;
  uint y = gl_GlobalInvocationID.y;
  if (x >= WIDTH || y >= HEIGHT) {
    return;
  }
  uint p = y * WIDTH + x;
  uint ci = ((center_frame * HEIGHT) + y) * WIDTH + x;
  uint oi = ((output_frame * HEIGHT) + y) * WIDTH + x;
  PIX centre = input_frames[ci];
  PRECISE PIX acc = accum[p];
  PRECISE float wsum = weight_sum[p];
  float wmax = max_weight[p];
#if VISIT_CENTRE
  acc = acc + centre;
  wsum = wsum + 1.0f;
  wmax = max(wmax, 1.0f);
#endif
  PRECISE float wc = wref * wmax;
  PRECISE float total = wc + wsum;
  PRECISE PIX res = PIX(0.0f);
  if (total > 1e-30f) {
    PRECISE float inv = 1.0f / total;
#if LANES == 1
    res = ((centre * wc) + acc) * inv;
#else
    for (int c = 0; c < CHANNELS; ++c) {
      res[c] = ((centre[c] * wc) + acc[c]) * inv;
    }
#endif
  } else {
#if LANES == 1
    res = centre;
#else
    for (int c = 0; c < CHANNELS; ++c) {
      res[c] = centre[c];
    }
#endif
  }
  output_frames[oi] = res;
}
)";

constexpr gpu::GroupDims kGroup{32, 8, 1};

}  // namespace

std::string debug_text(const NlmFinishInfo& info) {
  return FieldText("NlmFinishInfo")
      .field("n", info.n)
      .field("width", info.width)
      .field("height", info.height)
      .field("channels", info.channels)
      .flag("visit_centre", info.visit_centre)
      .done();
}

gpu::GpuResult<gpu::KernelSpec> kernel_spec(const NlmFinishInfo& info) {
  if (auto ok = check_frame(kName, info.n, info.channels, info.width, info.height); !ok) {
    return std::unexpected(ok.error());
  }
  const gpu::ElemType pix = *pixel_elem(kName, info.n);
  gpu::KernelSpec spec =
      exact_frame_spec(std::string(kName), kGroup, info.n, info.width, info.height);
  spec.buffers = {{"input_frames", pix, gpu::Access::ReadOnly},
                  {"output_frames", pix, gpu::Access::WriteOnly},
                  {"accum", pix, gpu::Access::ReadOnly},
                  {"weight_sum", gpu::ElemType::Float, gpu::Access::ReadOnly},
                  {"max_weight", gpu::ElemType::Float, gpu::Access::ReadOnly}};
  spec.scalars = {{"center_frame", gpu::ScalarType::Uint},
                  {"output_frame", gpu::ScalarType::Uint},
                  {"wref", gpu::ScalarType::Float}};
  spec.consts.push_back(const_int("CHANNELS", info.channels));
  spec.consts.push_back(const_bool("VISIT_CENTRE", info.visit_centre));
  spec.includes = {kPixelSource};
  spec.body = kBody;
  return spec;
}

gpu::GpuResult<void> launch(gpu::GpuClient& client, const NlmFinishInfo& info,
                            const gpu::BufferView& input, const gpu::BufferView& output,
                            const gpu::BufferView& accum, const gpu::BufferView& weight_sum,
                            const gpu::BufferView& max_weight, uint32_t center_frame,
                            uint32_t output_frame, float wref) {
  auto spec = kernel_spec(info);
  if (!spec) return std::unexpected(spec.error());
  const std::array bindings{input, output, accum, weight_sum, max_weight};
  const std::array<gpu::ScalarValue, 3> scalars{center_frame, output_frame, wref};
  return client.launch(*spec, image_grid(info.width, info.height, kGroup), bindings, scalars);
}

}  // namespace lumivex::core::nlmeans::kernels
