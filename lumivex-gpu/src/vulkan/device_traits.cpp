/*
 * Turns a driver report into two yes-or-no answers, processor and lavapipe, and fills each trait
 * from one of them.
 */
#include "vulkan/device_traits.hpp"

namespace lumivex::gpu::vulkan {

DeviceTraits driver_traits(const DriverReport& report) {
  const bool processor = report.type == VK_PHYSICAL_DEVICE_TYPE_CPU;
  // A reported driver id outweighs the type: a CPU device naming another driver gets false here.
  const bool lavapipe = report.driver ? *report.driver == VK_DRIVER_ID_MESA_LLVMPIPE : processor;
  return DeviceTraits{
      .compiler_in_process = processor,
      .one_queue_thread = lavapipe,
      .compiles_at_first_dispatch = lavapipe,
      .lane_serial_storage_reads = processor,
      .gathered_texel_reads = processor,
      .texel_variants_by_size_class = lavapipe,
      .untaken_branches_cost = processor,
  };
}

}  // namespace lumivex::gpu::vulkan
