#include "kernels/common/kernel_forms.hpp"

namespace lumivex::core::kernels {

bool offers_eight_lane_groups(const gpu::DeviceProps& device, uint32_t units) {
  const uint32_t shuffles = gpu::kSubgroupShuffle | gpu::kSubgroupShuffleRelative;
  const uint32_t lanes = device.subgroup_size;
  return (device.subgroup_ops & shuffles) == shuffles && lanes >= 8 && lanes % 8 == 0 &&
         units % lanes == 0 && device.full_subgroups;
}

KernelForms kernel_forms_for(const gpu::DeviceProps& device, FormChoice choice) {
  const bool chosen = choice == FormChoice::Chosen;
  // The fewer-reads forms pay off where a read costs many times an
  // operation: on the CPU adapter, which serves each lane's read on its own.
  const bool cpu = chosen && device.type == gpu::DeviceType::Cpu;
  const auto fewer_reads_if = [&](bool builds) {
    return cpu && builds ? DeviceForm::FewerReads : DeviceForm::Direct;
  };
  return KernelForms{
      .noise = fewer_reads_if(offers_eight_lane_groups(device, kNoiseFewerReadsUnits)),
      .motion = fewer_reads_if(true),
      .windows = fewer_reads_if(offers_eight_lane_groups(device, kWindowFewerReadsUnits)),
      .collab = fewer_reads_if(true),
      .packed_accumulators = chosen && device.buffer_int64_atomics,
      .warp_uniform = device.backend == gpu::Backend::Cuda,
      .unrolled_windows =
          device.backend == gpu::Backend::Vulkan && device.type != gpu::DeviceType::Cpu,
  };
}

}  // namespace lumivex::core::kernels
