#include "kernels/noise/nlm_noise_partial.hpp"

#include <array>
#include <string_view>

#include "kernels/common/helpers.hpp"
#include "kernels/common/launch_shape.hpp"
#include "kernels/common/record_checks.hpp"
#include "kernels/noise/lanes.hpp"
#include "kernels/noise/partial_fewer_reads.hpp"

namespace lumivex::core::kernels::noise {

namespace {

// Two bodies, one a form (the fewer-reads one in partial_fewer_reads.hpp):
// the direct form gives each invocation one pixel and adds the block's terms
// through shared memory behind a barrier, in thread order; the fewer-reads
// form gives a group of eight lanes the whole block, each lane walking its
// columns down the rows with a window of three rows, and adds the same terms
// in the same order by shuffles. They differ in which invocation measures
// which pixel and where the sums are made, not only in how pixels reach the
// lanes, so a body both took would keep nothing but the rule a pixel
// follows, which both already take from one include (kPartialResidualSource).
//
// The direct form: one invocation per pixel position of the launch, (x, y)
// its absolute index. An interior pixel (1 <= x < WIDTH - 1, 1 <= y <
// HEIGHT - 1) reads its nine neighbours of slot `frame` and forms, lane by
// lane and in exactly this grouping, ((c x 4) - (((W + E) + N) + S) x 2) +
// (((NW + NE) + SW) + SE) (residual_of); every other position, in the frame
// or past it, has residual 0. Shared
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
    residual = residual_of(pc, pw, pe, pn, ps, pnw, pne, psw, pse);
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

}  // namespace

std::string build_name(const NlmNoisePartialInfo& info) {
  return std::string(NlmNoisePartial::kName) + "_n_" + std::to_string(info.n);
}

gpu::GpuResult<gpu::KernelSpec> NlmNoisePartial::describe(const NlmNoisePartialInfo& info,
                                                          DeviceForm form) {
  if (auto ok = check_frame(kName, info.n, info.channels, info.width, info.height); !ok) {
    return std::unexpected(ok.error());
  }
  if (auto ok = check_block(kName, info.block_x, info.block_y); !ok) {
    return std::unexpected(ok.error());
  }
  gpu::KernelSpec spec;
  spec.name = build_name(info);
  spec.exact = true;
  if (form == DeviceForm::FewerReads) {
    if (info.block_x % 8 != 0) {
      return record_fault(kName, "block_x=" + std::to_string(info.block_x) +
                                     " must be a multiple of 8 in the fewer-reads form");
    }
    spec.group = {.x = kFewerReadsUnits, .y = 1, .z = 1};
    spec.uses_subgroups = true;
    spec.consts = {const_u32("GROUP_BLOCKS", kFewerReadsBlocks),
                   const_u32("BLOCKS_X", info.blocks_x()), const_u32("COLS", info.block_x / 8)};
    spec.includes = {kPixelSource,        kFrameAccessSource, kNoiseLaneSource,
                     kPixelShuffleSource, kNoiseGroupSource,  kPartialResidualSource};
    spec.body = kPartialFewerReadsBody;
    return spec;
  }
  spec.group = {.x = info.block_x, .y = info.block_y, .z = 1};
  spec.shared = {{.name = "block_sums",
                  .elem = gpu::ElemType::Float,
                  .count = 4 * info.block_x * info.block_y}};
  spec.includes = {kPixelSource, kFrameAccessSource, kNoiseLaneSource, kPartialResidualSource};
  spec.body = kBody;
  return spec;
}

}  // namespace lumivex::core::kernels::noise
