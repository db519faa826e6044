#include "kernels/nlmeans/nlm_finish.hpp"

#include <array>
#include <string>
#include <string_view>

#include "kernels/common/helpers.hpp"
#include "kernels/common/launch_shape.hpp"

namespace lumivex::core::kernels::nlmeans {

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

constexpr auto kRecord = [](auto& t, const NlmFinishInfo& info) {
  using A = NlmFinishArgs;
  const gpu::ElemType pix = pixel_elem_of(info.n);
  t.record("NlmFinishInfo");
  t.field("n", info.n, as_int("LANES"));
  t.field("width", info.width, as_uint("WIDTH"));
  t.field("height", info.height, as_uint("HEIGHT"));
  t.field("channels", info.channels, as_int("CHANNELS"));
  t.flag("visit_centre", info.visit_centre, as_bool("VISIT_CENTRE"));
  t.buffer("input_frames", pix, gpu::Access::ReadOnly, &A::input,
           "PIX [slots x height x width]: the ring holding the centre frame",
           frame_extent(info.width, info.height, info.n));
  t.buffer("output_frames", pix, gpu::Access::WriteOnly, &A::output,
           "PIX [>= (output_frame + 1) x height x width]: receives the frame; a buffer other "
           "than input",
           frame_extent(info.width, info.height, info.n));
  t.buffer("accum", pix, gpu::Access::ReadOnly, &A::accum,
           "PIX [height x width]: value accumulator",
           frame_extent(info.width, info.height, info.n));
  t.buffer("weight_sum", gpu::ElemType::Float, gpu::Access::ReadOnly, &A::weight_sum,
           "float [height x width]: weight-sum accumulator", plane_extent(info.width, info.height));
  t.buffer("max_weight", gpu::ElemType::Float, gpu::Access::ReadOnly, &A::max_weight,
           "float [height x width]: largest-weight accumulator",
           plane_extent(info.width, info.height));
  t.scalar("center_frame", &A::center_frame, "slot of input holding the centre frame");
  t.scalar("output_frame", &A::output_frame, "slot of output to write");
  t.scalar("wref", &A::wref, "weight of the centre pixel relative to max_weight");
};

}  // namespace

RecordTable<NlmFinishArgs> record_table(const NlmFinishInfo& info) {
  return collect<NlmFinishArgs>(kRecord, info);
}

std::string debug_text(const NlmFinishInfo& info) { return record_text(kRecord, info); }

gpu::GpuResult<gpu::KernelSpec> kernel_spec(const NlmFinishInfo& info) {
  if (auto ok = check_frame(kName, info.n, info.channels, info.width, info.height); !ok) {
    return std::unexpected(ok.error());
  }
  gpu::KernelSpec spec;
  spec.name = kName;
  spec.group = kGroup;
  spec.exact = true;
  write_spec(kRecord, info, spec);
  spec.includes = {kPixelSource};
  spec.body = kBody;
  return spec;
}

gpu::GpuResult<void> launch(gpu::GpuClient& client, const NlmFinishInfo& info,
                            const NlmFinishArgs& args) {
  auto spec = kernel_spec(info);
  if (!spec) return std::unexpected(spec.error());
  return launch_record(client, *spec, image_grid(info.width, info.height, kGroup), kRecord, info,
                       args);
}

}  // namespace lumivex::core::kernels::nlmeans
