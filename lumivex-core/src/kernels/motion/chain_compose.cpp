#include "kernels/motion/chain_compose.hpp"

#include <array>
#include <string_view>

#include "kernels/common/launch_shape.hpp"
#include "kernels/motion/motion_source.hpp"

namespace lumivex::core::kernels::motion {
namespace {

constexpr std::string_view kName = "nlm_mc_chain_compose";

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

constexpr gpu::GroupDims kGroup{1, 1, 1};

constexpr auto kRecord = [](auto& t, const NlmMcChainComposeInfo& info) {
  using A = NlmMcChainComposeArgs;
  t.record("NlmMcChainComposeInfo");
  t.flag("forward", info.forward, as_bool("FORWARD"));
  t.field("steps", info.steps, as_uint("STEPS"));
  t.field("pair_ring_slots", info.pair_ring_slots, as_uint("PAIR_RING_SLOTS"));
  t.field("dir_len", info.dir_len, as_uint("DIR_LEN"));
  t.field("slot_len", info.slot_len, as_uint("SLOT_LEN"));
  t.field("step", info.step, as_uint("STEP"));
  t.field("width", info.width, as_uint("WIDTH"));
  t.field("height", info.height, as_uint("HEIGHT"));
  t.field("blocks_x", info.blocks_x, as_uint("BLOCKS_X"));
  t.field("blocks_y", info.blocks_y, as_uint("BLOCKS_Y"));
  t.buffer("pair_ring", gpu::ElemType::Int, gpu::Access::ReadOnly, &A::pair_ring,
           "int [pair_ring_slots x slot_len]: the whole pair ring",
           Extent{uint64_t{info.pair_ring_slots} * info.slot_len});
  t.buffer("mv_field", gpu::ElemType::Int, gpu::Access::WriteOnly, &A::mv_field,
           "int [2 x blocks_x x blocks_y]: the neighbour's field",
           Extent{2 * uint64_t{info.blocks_x} * info.blocks_y});
  t.scalar("start_pair_slot", &A::start_pair_slot, "pair slot of the first hop");
};

}  // namespace

RecordTable<NlmMcChainComposeArgs> record_table(const NlmMcChainComposeInfo& info) {
  return collect<NlmMcChainComposeArgs>(kRecord, info);
}

std::string debug_text(const NlmMcChainComposeInfo& info) { return record_text(kRecord, info); }

gpu::GpuResult<gpu::KernelSpec> kernel_spec(const NlmMcChainComposeInfo& info) {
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
  write_spec(kRecord, info, spec);
  spec.includes = {kClampI32Source};
  spec.body = kBody;
  return spec;
}

gpu::GpuResult<void> launch(MotionLauncher& launcher,
                            const MotionKernel<NlmMcChainComposeInfo>& kernel,
                            const NlmMcChainComposeArgs& args) {
  const NlmMcChainComposeInfo& info = kernel.info;
  return launch_record(launcher, kernel, gpu::LaunchGrid{info.blocks_x, info.blocks_y, 1}, kRecord,
                       kernel.info, args);
}

}  // namespace lumivex::core::kernels::motion
