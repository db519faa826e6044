/*
 * Turns a device's reported properties into one record of kernel forms, combining a workgroup test
 * for the eight-lane kernels with the device's read behaviour and the caller's choice.
 */
#include "kernels/common/kernel_forms.hpp"

namespace lumivex::core::kernels {

bool offers_eight_lane_groups(const gpu::DeviceProps& device, uint32_t units) {
  const uint32_t shuffles = gpu::kSubgroupShuffle | gpu::kSubgroupShuffleRelative;
  const uint32_t lanes = device.subgroup_size;
  // The lanes >= 8 test comes before units % lanes, so a subgroup size of 0 never becomes a
  // divisor. With 32 units, 16 lanes pass, but 64 lanes fail because 32 % 64 is 32.
  return (device.subgroup_ops & shuffles) == shuffles && lanes >= 8 && lanes % 8 == 0 &&
         units % lanes == 0 && device.full_subgroups;
}

KernelForms kernel_forms_for(const gpu::DeviceProps& device, FormChoice choice) {
  const bool chosen = choice == FormChoice::Chosen;
  const gpu::DeviceTraits& traits = device.traits;
  // The fewer-reads forms pay off where a read costs many times an
  // operation: where each lane's read is served on its own.
  const bool fewer_reads = chosen && traits.lane_serial_storage_reads;
  // A false `builds` keeps a family Direct even where fewer reads would pay off.
  const auto fewer_reads_if = [&](bool builds) {
    return fewer_reads && builds ? DeviceForm::FewerReads : DeviceForm::Direct;
  };
  // Designated initialisers must follow the order in which KernelForms declares its members.
  return KernelForms{
      .noise = fewer_reads_if(offers_eight_lane_groups(device, kNoiseFewerReadsUnits)),
      .motion = fewer_reads_if(true),
      .windows = fewer_reads_if(offers_eight_lane_groups(device, kWindowFewerReadsUnits)),
      .collab = fewer_reads_if(true),
      .packed_accumulators = chosen && device.buffer_int64_atomics,
      .warp_uniform = device.backend == gpu::Backend::Cuda,
      .unrolled_windows =
          device.backend == gpu::Backend::Vulkan && !traits.compiles_at_first_dispatch,
      .split_pair_window = chosen && traits.untaken_branches_cost,
  };
}

}  // namespace lumivex::core::kernels
