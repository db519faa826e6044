// The driver's compiler is primed at a device's opening only where that
// helps the process's exit (vulkan/compiler_priming.hpp): where the driver's
// compiler runs in the process (the CPU adapter's traits), when the device has what
// the priming kernel declares (buffers reached by address, subgroup
// shuffles), and not when the configuration turns it off. Whether it primed
// is read from the runtime's count of primings.
#include <gtest/gtest.h>

#include <string>

#include "lumivex-gpu/vulkan/vulkan_fixture.hpp"
#include "lumivex/gpu/client.hpp"
#include "lumivex/gpu/config.hpp"
#include "lumivex/gpu/diagnostics.hpp"
#include "lumivex/gpu/vulkan_debug.hpp"
#include "support/require.hpp"
#include "vulkan/compiler_priming.hpp"
#include "vulkan/device.hpp"
#include "vulkan/device_traits.hpp"

namespace lumivex::test::vulkan {
namespace {

using gpu::DeviceType;
using gpu::vulkan::driver_traits;
using gpu::vulkan::PhysicalDevice;

uint64_t primings() { return gpu::runtime_counters(gpu::Backend::Vulkan).driver_primings; }

TEST(PrimingHelps, OnlyOnTheCpuAdapterWithWhatTheKernelDeclares) {
  struct Case {
    const char* what;
    gpu::DeviceTraits traits;
    bool buffer_addresses;
    uint32_t subgroup_ops;
    bool helps;
  };
  constexpr uint32_t kAll = gpu::kSubgroupBasic | gpu::kSubgroupShuffle;
  const gpu::DeviceTraits cpu =
      driver_traits({.type = VK_PHYSICAL_DEVICE_TYPE_CPU, .driver = VK_DRIVER_ID_MESA_LLVMPIPE});
  const auto gpu_of = [](VkPhysicalDeviceType type, VkDriverId driver) {
    return driver_traits({.type = type, .driver = driver});
  };
  for (const Case& c : {
           Case{"the CPU adapter", cpu, true, kAll, true},
           Case{"without buffer addresses", cpu, false, kAll, false},
           Case{"without shuffles", cpu, true, gpu::kSubgroupBasic, false},
           Case{"without subgroups in compute", cpu, true, 0, false},
           Case{"a discrete GPU",
                gpu_of(VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU, VK_DRIVER_ID_NVIDIA_PROPRIETARY), true,
                kAll, false},
           Case{"an integrated GPU",
                gpu_of(VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU, VK_DRIVER_ID_INTEL_OPEN_SOURCE_MESA),
                true, kAll, false},
           Case{"a virtual GPU",
                gpu_of(VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU, VK_DRIVER_ID_MESA_VENUS), true, kAll,
                false},
           Case{"another device", gpu_of(VK_PHYSICAL_DEVICE_TYPE_OTHER, VK_DRIVER_ID_MOLTENVK),
                true, kAll, false},
       }) {
    SCOPED_TRACE(c.what);
    PhysicalDevice device;
    device.props.traits = c.traits;
    device.buffer_addresses = c.buffer_addresses;
    device.props.subgroup_ops = c.subgroup_ops;
    EXPECT_EQ(gpu::vulkan::priming_helps(device), c.helps);
  }
}

// The CPU adapter's device, opened here without the registry (which would
// prime it), its record stripped of one feature at a time: no priming; then
// whole: primed once, validly.
TEST(Priming, ADeviceRecordWithoutTheFeaturesIsNotPrimed) {
  enable_validation();
  const uint64_t messages = gpu::vulkan_debug::validation_message_count();
  auto instance = gpu::vulkan::create_instance_with_devices();
  if (!instance) LMX_MISSING("no Vulkan instance: " + instance.error().debug());
  auto index =
      gpu::vulkan::select_device((*instance)->devices, {gpu::DeviceSelector::Kind::Cpu, 0});
  if (!index) LMX_MISSING("no Vulkan CPU device: " + index.error().debug());
  auto core = gpu::vulkan::open_device(*instance, *index, {});
  ASSERT_TRUE(core.has_value()) << core.error().debug();
  PhysicalDevice& record = (*core)->physical;
  ASSERT_TRUE(gpu::vulkan::priming_helps(record)) << record.props.name;
  const PhysicalDevice whole = record;

  record.buffer_addresses = false;
  EXPECT_FALSE(gpu::vulkan::prime_driver_compiler(**core));
  record = whole;
  record.props.subgroup_ops &= ~static_cast<uint32_t>(gpu::kSubgroupShuffle);
  EXPECT_FALSE(gpu::vulkan::prime_driver_compiler(**core));
  EXPECT_EQ(primings(), 0u);

  record = whole;
  EXPECT_TRUE(gpu::vulkan::prime_driver_compiler(**core));
  EXPECT_FALSE(gpu::vulkan::prime_driver_compiler(**core)) << "once per device and process";
  EXPECT_EQ(primings(), 1u);
  EXPECT_EQ(gpu::vulkan_debug::validation_message_count(), messages) << validation_report(messages);
}

// Its own process: the configuration is process-wide.
TEST(PrimingOff, TheConfigurationTurnsItOff) {
  gpu::RuntimeConfig config = gpu::RuntimeConfig::defaults();
  EXPECT_TRUE(config.prime_driver_compiler);
  config.prime_driver_compiler = false;
  ASSERT_TRUE(gpu::install_runtime_config(config).has_value());
  auto client = gpu::GpuClient::open(gpu::Backend::Vulkan, {gpu::DeviceSelector::Kind::Cpu, 0});
  if (!client) LMX_MISSING("no Vulkan CPU device: " + client.error().debug());
  ASSERT_EQ(client->props().type, DeviceType::Cpu);
  EXPECT_EQ(primings(), 0u);
}

}  // namespace
}  // namespace lumivex::test::vulkan
