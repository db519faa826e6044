// The one choice of every kernel family's form per device, from its traits:
// the fewer-reads forms where storage reads are lane by lane (the CPU
// adapter) and it builds them (the noise kernels and the windows only with
// eight-lane groups of their workgroups), the direct forms everywhere else;
// the accumulators packed where the device adds to 64-bit words; the counted
// searches on CUDA; the written-out windows on Vulkan devices that compile a
// pipeline when it is made; the pair window split where a branch no lane
// takes still costs. Each trait moves its members alone. Direct keeps every
// DeviceForm direct, the accumulators unpacked and the pair window whole on
// any device, and leaves what follows the accelerator's compiler.
#include "kernels/common/kernel_forms.hpp"

#include <gtest/gtest.h>

#include "support/device_traits.hpp"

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
  gpu::DeviceTraits traits;
  uint32_t lanes, ops;
  bool full, int64;

  gpu::DeviceProps props() const {
    gpu::DeviceProps p;
    p.backend = backend;
    p.traits = traits;
    p.subgroup_size = lanes;
    p.subgroup_ops = ops;
    p.full_subgroups = full;
    p.buffer_int64_atomics = int64;
    return p;
  }
};

constexpr Device kLavapipe{gpu::Backend::Vulkan, test::kLavapipeTraits, 8, kShuffles, true, true};

// The record of a row: the four families' forms in the order of the record,
// then the accumulators packed, the searches counted, the windows written
// out, the pair window split.
KernelForms forms(DeviceForm noise, DeviceForm motion, DeviceForm windows, DeviceForm collab,
                  bool packed, bool counted, bool unrolled, bool split) {
  return {.noise = noise,
          .motion = motion,
          .windows = windows,
          .collab = collab,
          .packed_accumulators = packed,
          .warp_uniform = counted,
          .unrolled_windows = unrolled,
          .split_pair_window = split};
}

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
  const Device vulkan_gpu{gpu::Backend::Vulkan, {}, 32, kShuffles, true, true};
  const auto gpu_with = [&](auto trait) {
    Device d = vulkan_gpu;
    d.traits.*trait = true;
    return d;
  };
  using T = gpu::DeviceTraits;
  for (const Case& c : {
           Case{"CPU adapter, 256-bit vectors", kLavapipe,
                forms(F, F, F, F, true, false, false, true)},
           Case{"CPU adapter, 512-bit vectors", with(kLavapipe, [](Device& d) { d.lanes = 16; }),
                forms(F, F, F, F, true, false, false, true)},
           // Four lanes cannot hold a group of eight: the noise kernels and
           // the windows stay direct, the rest have no groups to need.
           Case{"CPU adapter, 128-bit vectors", with(kLavapipe, [](Device& d) { d.lanes = 4; }),
                forms(D, F, D, F, true, false, false, true)},
           Case{"CPU adapter without relative shuffles",
                with(kLavapipe, [](Device& d) { d.ops = gpu::kSubgroupShuffle; }),
                forms(D, F, D, F, true, false, false, true)},
           Case{"CPU adapter without full subgroups",
                with(kLavapipe, [](Device& d) { d.full = false; }),
                forms(D, F, D, F, true, false, false, true)},
           // Subgroups of 64 divide the noise kernels' 64 units, not the
           // windows' 32 columns.
           Case{"CPU adapter of 64 lanes", with(kLavapipe, [](Device& d) { d.lanes = 64; }),
                forms(F, F, D, F, true, false, false, true)},
           Case{"CPU adapter without 64-bit atomics",
                with(kLavapipe, [](Device& d) { d.int64 = false; }),
                forms(F, F, F, F, false, false, false, true)},
           Case{"Vulkan GPU", vulkan_gpu, forms(D, D, D, D, true, false, true, false)},
           Case{"Vulkan GPU without 64-bit atomics",
                with(vulkan_gpu, [](Device& d) { d.int64 = false; }),
                forms(D, D, D, D, false, false, true, false)},
           Case{"CUDA GPU", with(vulkan_gpu, [](Device& d) { d.backend = gpu::Backend::Cuda; }),
                forms(D, D, D, D, true, true, false, false)},
           // Each trait alone moves its own members.
           Case{"a device whose storage reads are lane by lane",
                gpu_with(&T::lane_serial_storage_reads),
                forms(F, F, F, F, true, false, true, false)},
           Case{"a Vulkan device compiling at a first dispatch",
                gpu_with(&T::compiles_at_first_dispatch),
                forms(D, D, D, D, true, false, false, false)},
           Case{"a device whose untaken branches cost", gpu_with(&T::untaken_branches_cost),
                forms(D, D, D, D, true, false, true, true)},
           Case{"a CPU adapter compiling pipelines when they are made",
                with(kLavapipe, [](Device& d) { d.traits.compiles_at_first_dispatch = false; }),
                forms(F, F, F, F, true, false, true, true)},
       }) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(kernel_forms_for(c.device.props()), c.want);
    // Direct: every form direct, the pair of adds and the pair window whole;
    // the rest as chosen.
    KernelForms direct = c.want;
    direct.noise = direct.motion = direct.windows = direct.collab = D;
    direct.packed_accumulators = false;
    direct.split_pair_window = false;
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
