// The record of a device's traits, filled from what its driver reports: a
// table of drivers, the CPU adapter's own record as the runtime opened it,
// and the one kind of texel buffer every buffer and view is given where the
// driver keys its variants by that kind (vulkan/texel_class.hpp).
#include "vulkan/device_traits.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <optional>

#include "lumivex-gpu/vulkan/vulkan_fixture.hpp"
#include "support/device_traits.hpp"
#include "vulkan/texel_class.hpp"

namespace lumivex::test::vulkan {
namespace {

using gpu::DeviceTraits;
using gpu::vulkan::driver_traits;

constexpr DeviceTraits kLavapipe = test::kLavapipeTraits;

// Another driver for the processor: the processor's traits, not lavapipe's
// queue.
constexpr DeviceTraits kProcessor{.compiler_in_process = true,
                                  .one_queue_thread = false,
                                  .compiles_at_first_dispatch = false,
                                  .lane_serial_storage_reads = true,
                                  .gathered_texel_reads = true,
                                  .texel_variants_by_size_class = false,
                                  .untaken_branches_cost = true};

TEST(DeviceTraits, FollowWhatTheDriverIs) {
  struct Case {
    const char* what;
    VkPhysicalDeviceType type;
    std::optional<VkDriverId> driver;
    DeviceTraits want;
  };
  for (const Case& c : {
           Case{"lavapipe", VK_PHYSICAL_DEVICE_TYPE_CPU, VK_DRIVER_ID_MESA_LLVMPIPE, kLavapipe},
           Case{"a CPU device naming no driver", VK_PHYSICAL_DEVICE_TYPE_CPU, std::nullopt,
                kLavapipe},
           Case{"SwiftShader", VK_PHYSICAL_DEVICE_TYPE_CPU, VK_DRIVER_ID_GOOGLE_SWIFTSHADER,
                kProcessor},
           Case{"a discrete GPU",
                VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU,
                VK_DRIVER_ID_NVIDIA_PROPRIETARY,
                {}},
           Case{"an integrated GPU naming no driver",
                VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU,
                std::nullopt,
                {}},
           Case{"a virtual GPU", VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU, VK_DRIVER_ID_MESA_VENUS, {}},
       }) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(driver_traits({.type = c.type, .driver = c.driver}), c.want);
  }
}

using DeviceTraitsOnTheDevice = VulkanTest;

TEST_F(DeviceTraitsOnTheDevice, TheCpuAdapterHasLavapipesTraits) {
  EXPECT_EQ(client_.props().traits, kLavapipe) << client_.props().name;
  EXPECT_TRUE(client_.props().texel_bindings);
}

// A device record with the texel limits and traits given.
gpu::vulkan::PhysicalDevice device_with(DeviceTraits traits, bool texel_bindings,
                                        uint64_t max_texel_elements = uint64_t{1} << 27) {
  gpu::vulkan::PhysicalDevice d;
  d.props.traits = traits;
  d.props.texel_bindings = texel_bindings;
  d.max_texel_elements = max_texel_elements;
  return d;
}

TEST(TexelKind, EveryBufferIsOfTheKindTheEarlyCompilesBind) {
  using gpu::vulkan::kTexelRoom;
  using gpu::vulkan::of_the_bound_kind;
  using gpu::vulkan::texel_buffer_bytes;
  using gpu::vulkan::texel_view_range;
  const auto keyed = device_with(kLavapipe, true);
  struct Case {
    const char* what;
    uint64_t words;          // the buffer asked for
    uint64_t offset, range;  // a view of it
  };
  for (const Case& c : {
           Case{"a 640x360 float plane", 921600, 0, 921600},
           Case{"a 1024x576 float plane", 0x240000, 0, 0x240000},
           Case{"a 2048x1080 float plane", 0x870000, 0, 0x870000},
           Case{"the last of a ring of three", 3 * 0x870000, 2 * 0x870000, 0x870000},
           Case{"a buffer of 2 MiB", 0x200000, 0, 0x200000},
           Case{"one whose room makes a power of two", 256, 0, 256},
           Case{"the early compiles' range", 260, 0, 260},
       }) {
    SCOPED_TRACE(c.what);
    const uint64_t bytes = texel_buffer_bytes(keyed, c.words);
    EXPECT_GE(bytes, c.words + kTexelRoom);
    const uint64_t range = texel_view_range(keyed, bytes, c.offset, c.range);
    EXPECT_GE(range, c.range);
    EXPECT_LE(c.offset + range, bytes);
    EXPECT_TRUE(of_the_bound_kind(bytes, range)) << bytes << " bytes, a range of " << range;
  }
  // Without room past the view, or past the device's largest texel view,
  // the range stays what was asked.
  EXPECT_EQ(texel_view_range(keyed, 0x240000, 0, 0x240000), 0x240000u);
  EXPECT_EQ(texel_view_range(device_with(kLavapipe, true, 0x240000 / 4), 0x240000 + kTexelRoom, 0,
                             0x240000),
            0x240000u);
  // A driver that keys no variants so, or a device that binds no texels:
  // sizes and ranges as asked.
  for (const auto& other : {device_with(kProcessor, true), device_with(kLavapipe, false)}) {
    EXPECT_EQ(texel_buffer_bytes(other, 0x200000), 0x200000u);
    EXPECT_EQ(texel_view_range(other, 0x200000 + kTexelRoom, 0, 0x200000), 0x200000u);
  }
}

}  // namespace
}  // namespace lumivex::test::vulkan
