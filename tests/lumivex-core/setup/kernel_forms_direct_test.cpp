// LUMIVEX_KERNEL_FORMS=direct, read once per process (this program's own
// value, since the setting is read once): every stream then builds every
// kernel in its direct form, whatever the device, and the debug log says the
// setting asked for it; a later value changes nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "kernels/common/kernel_forms.hpp"
#include "lumivex/core/setup/kernel_forms.hpp"
#include "streams/services.hpp"
#include "support.hpp"

namespace lumivex::core {
namespace {

TEST(KernelFormsSetting, DirectMakesEveryStreamBuildTheDirectForms) {
  testing::log_capture()->take();
  read_kernel_forms_setting(env_from({{kKernelFormsVar, " Direct "}}));
  read_kernel_forms_setting(env_from({{kKernelFormsVar, ""}}));  // read once only
  EXPECT_EQ(kernel_forms_setting(), KernelFormsSetting::Direct);
  const std::vector<std::string> lines = testing::log_capture()->take();
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "lumivex_core::kernels|debug|LUMIVEX_KERNEL_FORMS asks for every kernel "
                      "in its direct form"),
            lines.end());

  gpu::DeviceProps cpu;
  cpu.traits.lane_serial_storage_reads = true;
  cpu.traits.untaken_branches_cost = true;
  cpu.subgroup_size = 8;
  cpu.subgroup_ops = gpu::kSubgroupShuffle | gpu::kSubgroupShuffleRelative;
  cpu.full_subgroups = true;
  cpu.buffer_int64_atomics = true;
  ASSERT_NE(kernels::kernel_forms_for(cpu),
            kernels::kernel_forms_for(cpu, kernels::FormChoice::Direct))
      << "the device must be given other forms, or the check proves nothing";
  EXPECT_EQ(streams::stream_kernel_forms(cpu),
            kernels::kernel_forms_for(cpu, kernels::FormChoice::Direct));
}

}  // namespace
}  // namespace lumivex::core
