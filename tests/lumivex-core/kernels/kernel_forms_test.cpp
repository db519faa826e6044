// The one choice of every kernel family's form per device: the CPU adapter's
// fewer-reads forms where it builds them (the noise kernels and the windows
// only with eight-lane groups of their workgroups), a GPU's direct forms
// everywhere else; the accumulators packed where the device adds to 64-bit
// words; the counted searches on CUDA; the written-out windows on Vulkan GPUs.
// Direct keeps every DeviceForm direct and the accumulators unpacked on any
// device, and leaves what follows the accelerator's compiler.
#include "kernels/common/kernel_forms.hpp"

#include <gtest/gtest.h>

namespace lumivex::test::kernels {
namespace {

using core::kernels::DeviceForm;
using core::kernels::FormChoice;
using core::kernels::kernel_forms_for;
using core::kernels::KernelForms;
using core::kernels::offers_eight_lane_groups;

constexpr uint32_t kShuffles = gpu::kSubgroupShuffle | gpu::kSubgroupShuffleRelative;
constexpr DeviceForm D = DeviceForm::Direct;
constexpr DeviceForm F = DeviceForm::FewerReads;

struct Device {
  gpu::Backend backend;
  gpu::DeviceType type;
  uint32_t lanes, ops;
  bool full, int64;

  gpu::DeviceProps props() const {
    gpu::DeviceProps p;
    p.backend = backend;
    p.type = type;
    p.subgroup_size = lanes;
    p.subgroup_ops = ops;
    p.full_subgroups = full;
    p.buffer_int64_atomics = int64;
    return p;
  }
};

constexpr Device kLavapipe{gpu::Backend::Vulkan, gpu::DeviceType::Cpu, 8, kShuffles, true, true};

TEST(KernelForms, EachDeviceIsGivenTheFormsItRunsBest) {
  struct Case {
    const char* what;
    Device device;
    KernelForms want;
  };
  const auto with = [](Device d, auto change) {
    change(d);
    return d;
  };
  for (const Case& c : {
           Case{"CPU adapter, 256-bit vectors",
                kLavapipe,
                {.noise = F,
                .motion = F,
                .windows = F,
                .collab = F,
                .packed_accumulators = true,
                .warp_uniform = false,
                .unrolled_windows = false}},
           Case{"CPU adapter, 512-bit vectors",
                with(kLavapipe, [](Device& d) { d.lanes = 16; }),
                {.noise = F,
                .motion = F,
                .windows = F,
                .collab = F,
                .packed_accumulators = true,
                .warp_uniform = false,
                .unrolled_windows = false}},
           // Four lanes cannot hold a group of eight: the noise kernels and
           // the windows stay direct, the rest have no groups to need.
           Case{"CPU adapter, 128-bit vectors",
                with(kLavapipe, [](Device& d) { d.lanes = 4; }),
                {.noise = D,
                .motion = F,
                .windows = D,
                .collab = F,
                .packed_accumulators = true,
                .warp_uniform = false,
                .unrolled_windows = false}},
           Case{"CPU adapter without relative shuffles",
                with(kLavapipe, [](Device& d) { d.ops = gpu::kSubgroupShuffle; }),
                {.noise = D,
                .motion = F,
                .windows = D,
                .collab = F,
                .packed_accumulators = true,
                .warp_uniform = false,
                .unrolled_windows = false}},
           Case{"CPU adapter without full subgroups",
                with(kLavapipe, [](Device& d) { d.full = false; }),
                {.noise = D,
                .motion = F,
                .windows = D,
                .collab = F,
                .packed_accumulators = true,
                .warp_uniform = false,
                .unrolled_windows = false}},
           // Subgroups of 64 divide the noise kernels' 64 units, not the
           // windows' 32 columns.
           Case{"CPU adapter of 64 lanes",
                with(kLavapipe, [](Device& d) { d.lanes = 64; }),
                {.noise = F,
                .motion = F,
                .windows = D,
                .collab = F,
                .packed_accumulators = true,
                .warp_uniform = false,
                .unrolled_windows = false}},
           Case{"CPU adapter without 64-bit atomics",
                with(kLavapipe, [](Device& d) { d.int64 = false; }),
                {.noise = F,
                .motion = F,
                .windows = F,
                .collab = F,
                .packed_accumulators = false,
                .warp_uniform = false,
                .unrolled_windows = false}},
           Case{"Vulkan GPU",
                {gpu::Backend::Vulkan, gpu::DeviceType::Discrete, 32, kShuffles, true, true},
                {.noise = D,
                .motion = D,
                .windows = D,
                .collab = D,
                .packed_accumulators = true,
                .warp_uniform = false,
                .unrolled_windows = true}},
           Case{"integrated Vulkan GPU without 64-bit atomics",
                {gpu::Backend::Vulkan, gpu::DeviceType::Integrated, 16, kShuffles, true, false},
                {.noise = D,
                .motion = D,
                .windows = D,
                .collab = D,
                .packed_accumulators = false,
                .warp_uniform = false,
                .unrolled_windows = true}},
           Case{"CUDA GPU",
                {gpu::Backend::Cuda, gpu::DeviceType::Discrete, 32, kShuffles, true, true},
                {.noise = D,
                .motion = D,
                .windows = D,
                .collab = D,
                .packed_accumulators = true,
                .warp_uniform = true,
                .unrolled_windows = false}},
       }) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(kernel_forms_for(c.device.props()), c.want);
    // Direct: every form direct and the pair of adds; the rest as chosen.
    KernelForms direct = c.want;
    direct.noise = direct.motion = direct.windows = direct.collab = D;
    direct.packed_accumulators = false;
    EXPECT_EQ(kernel_forms_for(c.device.props(), FormChoice::Direct), direct);
  }
}

TEST(KernelForms, EightLaneGroupsNeedShufflesAndWholeSubgroupsThatDivideTheWorkgroup) {
  const gpu::DeviceProps cpu = kLavapipe.props();
  EXPECT_TRUE(offers_eight_lane_groups(cpu, 64));
  EXPECT_TRUE(offers_eight_lane_groups(cpu, 8));
  gpu::DeviceProps wide = cpu;
  wide.subgroup_size = 128;
  EXPECT_FALSE(offers_eight_lane_groups(wide, 64));
  gpu::DeviceProps odd = cpu;
  odd.subgroup_size = 12;
  EXPECT_FALSE(offers_eight_lane_groups(odd, 48));
  gpu::DeviceProps none = cpu;
  none.subgroup_ops = 0;
  EXPECT_FALSE(offers_eight_lane_groups(none, 64));
}

}  // namespace
}  // namespace lumivex::test::kernels
