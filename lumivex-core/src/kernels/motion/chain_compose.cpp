#include "kernels/motion/chain_compose.hpp"

#include <array>
#include <string_view>

#include "kernels/common/launch_shape.hpp"
#include "kernels/motion/motion_source.hpp"

namespace lumivex::core::kernels::motion {
namespace {

// One invocation (a workgroup of one thread) composes the vector of block
// (x, y), its workgroup position; positions outside the grid return at once.
// Hop k reads pair slot (start + k) mod SLOTS, direction 0, forwards, or
// (start + SLOTS - k) mod SLOTS, direction 1, backwards. The additions are
// plain 32-bit signed ones. No shared memory. Before it runs: every pair slot
// the walk reads holds its fields.
constexpr std::string_view kBody = R"(
void kernel_main() {
  uint x = gl_GlobalInvocationID.x;
  uint y = gl_GlobalInvocationID.y;
  if (x >= BLOCKS_X || y >= BLOCKS_Y) {
    return;
  }
  int px = int(x * STEP + STEP / 2u);
  int py = int(y * STEP + STEP / 2u);
  int sx = 0;
  int sy = 0;
  for (uint k = 0u; k < STEPS; ++k) {
#if FORWARD
    uint s = (start_pair_slot + k) % PAIR_RING_SLOTS;
    uint o = 0u;
#else
    uint s = (start_pair_slot + PAIR_RING_SLOTS - k) % PAIR_RING_SLOTS;
    uint o = DIR_LEN;
#endif
    uint cx = uint(clamp_i32(px, int(WIDTH)));
    uint cy = uint(clamp_i32(py, int(HEIGHT)));
    uint column = min(cx / STEP, BLOCKS_X - 1u);
    uint row = min(cy / STEP, BLOCKS_Y - 1u);
    uint e = s * SLOT_LEN + o + 2u * (row * BLOCKS_X + column);
    int dx = pair_ring[e];
    int dy = pair_ring[e + 1u];
    sx = sx + dx;
    sy = sy + dy;
    px = px + dx;
    py = py + dy;
  }
  mv_field[2u * (y * BLOCKS_X + x)] = sx;
  mv_field[2u * (y * BLOCKS_X + x) + 1u] = sy;
}
)";

}  // namespace

gpu::GpuResult<gpu::KernelSpec> NlmMcChainCompose::describe(const NlmMcChainComposeInfo& info) {
  if (info.width == 0 || info.height == 0 || info.step == 0 || info.blocks_x == 0 ||
      info.blocks_y == 0 || info.pair_ring_slots == 0) {
    return record_fault(kName,
                        "the frame, the block grid and the pair ring need sizes of 1 or more");
  }
  const uint64_t field = 2 * uint64_t{info.blocks_x} * info.blocks_y;
  if (info.dir_len < field || info.slot_len < info.dir_len + field) {
    return record_fault(kName, "a pair slot of " + std::to_string(info.slot_len) +
                                   " words with direction 1 at " + std::to_string(info.dir_len) +
                                   " cannot hold two fields of " + std::to_string(field) +
                                   " words");
  }
  gpu::KernelSpec spec;
  spec.name = kName;
  spec.group = kGroup;
  spec.includes = {kClampI32Source};
  spec.body = kBody;
  return spec;
}

}  // namespace lumivex::core::kernels::motion
