// The driver's compiler is primed at a device's opening only where that
// helps the process's exit (vulkan/compiler_priming.hpp): on the CPU
// adapter, whose driver compiles in the process, when the device has what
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

namespace lumivex::test::vulkan {
namespace {

using gpu::DeviceType;
using gpu::vulkan::PhysicalDevice;

uint64_t primings() { return gpu::runtime_counters(gpu::Backend::Vulkan).driver_primings; }

TEST(PrimingHelps, OnlyOnTheCpuAdapterWithWhatTheKernelDeclares) {
  struct Case {
    const char* what;
    DeviceType type;
    bool buffer_addresses;
    uint32_t subgroup_ops;
    bool helps;
  };
  constexpr uint32_t kAll = gpu::kSubgroupBasic | gpu::kSubgroupShuffle;
  for (const Case& c : {
           Case{"the CPU adapter", DeviceType::Cpu, true, kAll, true},
           Case{"without buffer addresses", DeviceType::Cpu, false, kAll, false},
           Case{"without shuffles", DeviceType::Cpu, true, gpu::kSubgroupBasic, false},
           Case{"without subgroups in compute", DeviceType::Cpu, true, 0, false},
           Case{"a discrete GPU", DeviceType::Discrete, true, kAll, false},
           Case{"an integrated GPU", DeviceType::Integrated, true, kAll, false},
           Case{"a virtual GPU", DeviceType::Virtual, true, kAll, false},
           Case{"another device", DeviceType::Other, true, kAll, false},
       }) {
    SCOPED_TRACE(c.what);
    PhysicalDevice device;
    device.props.type = c.type;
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
