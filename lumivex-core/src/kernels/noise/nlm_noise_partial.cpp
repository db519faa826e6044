#include "kernels/noise/nlm_noise_partial.hpp"

#include <array>
#include <string_view>

#include "kernels/common/helpers.hpp"
#include "kernels/common/launch_shape.hpp"
#include "kernels/common/record_checks.hpp"
#include "kernels/noise/lanes.hpp"

namespace lumivex::core::kernels::noise {

namespace {

constexpr std::string_view kName = "nlm_noise_partial";

// One invocation per pixel position of the launch, (x, y) its absolute
// index. An interior pixel (1 <= x < WIDTH - 1, 1 <= y < HEIGHT - 1) reads its
// nine neighbours of slot `frame` and forms, lane by lane and in exactly this
// grouping, ((c x 4) - (((W + E) + N) + S) x 2) + (((NW + NE) + SW) + SE);
// every other position, in the frame or past it, has residual 0. Shared
// memory: block_sums holds four floats per thread (lane k of thread t at
// 4t + k), |residual| for the real lanes and 0.0 for the others. After the one
// barrier, thread 0 adds each lane over the threads in increasing order from
// 0.0 and writes the block's record; no thread returns before the barrier.
// Before it runs: the workgroup is (BLOCK_X, BLOCK_Y, 1) and the grid covers
// the frame with such blocks.
constexpr std::string_view kBody = R"(
#define BLOCK_THREADS (BLOCK_X * BLOCK_Y)

float block_sum(uint k) {
  PRECISE float s = 0.0f;
  for (uint i = 0u; i < BLOCK_THREADS; ++i) {
    s = s + block_sums[4u * i + k];
  }
  return s;
}

void kernel_main() {
  uint x = gl_GlobalInvocationID.x;
  uint y = gl_GlobalInvocationID.y;
  uint t = gl_LocalInvocationID.y * BLOCK_X + gl_LocalInvocationID.x;
  bool interior = x >= 1u && x < WIDTH_LESS_1 && y >= 1u && y < HEIGHT_LESS_1;
  PRECISE PIX residual = PIX(0.0f);
  if (interior) {
    PIX pc = read_line(input, x, y, frame);
    PIX pw = read_line(input, x - 1u, y, frame);
    PIX pe = read_line(input, x + 1u, y, frame);
    PIX pn = read_line(input, x, y - 1u, frame);
    PIX ps = read_line(input, x, y + 1u, frame);
    PIX pnw = read_line(input, x - 1u, y - 1u, frame);
    PIX pne = read_line(input, x + 1u, y - 1u, frame);
    PIX psw = read_line(input, x - 1u, y + 1u, frame);
    PIX pse = read_line(input, x + 1u, y + 1u, frame);
    PRECISE PIX sum_cross = ((pw + pe) + pn) + ps;
    PRECISE PIX sum_diag = ((pnw + pne) + psw) + pse;
    residual = (pc * 4.0f - sum_cross * 2.0f) + sum_diag;
  }
  block_sums[4u * t] = abs(LANE(residual, 0));
#if CHANNELS >= 2
  block_sums[4u * t + 1u] = abs(LANE(residual, 1));
#else
  block_sums[4u * t + 1u] = 0.0f;
#endif
#if CHANNELS >= 3
  block_sums[4u * t + 2u] = abs(LANE(residual, 2));
#else
  block_sums[4u * t + 2u] = 0.0f;
#endif
  block_sums[4u * t + 3u] = 0.0f;
  barrier();
  if (t == 0u) {
    uint b = gl_WorkGroupID.y * gl_NumWorkGroups.x + gl_WorkGroupID.x;
    partials[4u * b] = block_sum(0u);
    partials[4u * b + 1u] = block_sum(1u);
    partials[4u * b + 2u] = block_sum(2u);
    partials[4u * b + 3u] = block_sum(3u);
  }
}
)";

// Width and height less one, with 0 for a zero side, so no comparison wraps.
constexpr uint32_t less_one(uint32_t v) { return v > 0 ? v - 1 : 0; }

constexpr auto kRecord = [](auto& t, const NlmNoisePartialInfo& info) {
  using A = NlmNoisePartialArgs;
  const gpu::ElemType pix = pixel_elem_of(info.n);
  t.record("NlmNoisePartialInfo");
  t.field("n", info.n, as_int("LANES"));
  t.field("width", info.width, as_uint("WIDTH"));
  t.field("height", info.height, as_uint("HEIGHT"));
  t.field("channels", info.channels, as_int("CHANNELS"));
  t.field("block_x", info.block_x, as_uint("BLOCK_X"));
  t.field("block_y", info.block_y, as_uint("BLOCK_Y"));
  t.derived(as_uint("WIDTH_LESS_1"), less_one(info.width), "the last column, 0 for none");
  t.derived(as_uint("HEIGHT_LESS_1"), less_one(info.height), "the last row, 0 for none");
  t.buffer("input", pix, gpu::Access::ReadOnly, &A::input,
           "PIX [>= (frame + 1) x height x width]: the frame ring",
           frame_extent(info.width, info.height, info.n));
  t.buffer("partials", gpu::ElemType::Float, gpu::Access::WriteOnly, &A::partials,
           "float [4 x blocks_x x blocks_y]: block (bx, by) at 4 (by x blocks_x + bx), per lane "
           "the sum of |residual| over its interior pixels, 0.0 for lanes at or past channels",
           Extent{uint64_t{kPartialRecordFloats} * info.blocks_x() * info.blocks_y()});
  t.scalar("frame", &A::frame, "ring slot measured");
};

}  // namespace

std::string build_name(const NlmNoisePartialInfo& info) {
  return std::string(kName) + "_n_" + std::to_string(info.n);
}

RecordTable<NlmNoisePartialArgs> record_table(const NlmNoisePartialInfo& info) {
  return collect<NlmNoisePartialArgs>(kRecord, info);
}

std::string debug_text(const NlmNoisePartialInfo& info) { return record_text(kRecord, info); }

gpu::GpuResult<gpu::KernelSpec> kernel_spec(const NlmNoisePartialInfo& info) {
  if (auto ok = check_frame(kName, info.n, info.channels, info.width, info.height); !ok) {
    return std::unexpected(ok.error());
  }
  if (auto ok = check_block(kName, info.block_x, info.block_y); !ok) {
    return std::unexpected(ok.error());
  }
  gpu::KernelSpec spec;
  spec.name = build_name(info);
  spec.group = {info.block_x, info.block_y, 1};
  spec.exact = true;
  write_spec(kRecord, info, spec);
  spec.shared = {{"block_sums", gpu::ElemType::Float, 4 * info.block_x * info.block_y}};
  spec.includes = {kPixelSource, kFrameAccessSource, kNoiseLaneSource};
  spec.body = kBody;
  return spec;
}

gpu::GpuResult<void> launch(gpu::GpuClient& client, const NlmNoisePartialInfo& info,
                            const NlmNoisePartialArgs& args) {
  auto spec = kernel_spec(info);
  if (!spec) return std::unexpected(spec.error());
  return launch_record(client, *spec, image_grid(info.width, info.height, spec->group), kRecord,
                       info, args);
}

}  // namespace lumivex::core::kernels::noise
