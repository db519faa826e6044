// A test program that, when LMX_FORGET is "buffer", creates a buffer on the
// device of the program's shared client (support/device.hpp) through the
// real back end and drops its handle, as code that forgot to destroy it
// would; with LMX_FORGET unset it forgets nothing. Its one test passes
// either way: the forgotten buffer is found only as the device closes after
// the last test (gpu_live_objects_test runs it both ways).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "lumivex/gpu/vulkan_debug.hpp"
#include "support/device.hpp"
#include "vulkan/registry.hpp"

namespace lumivex::test {
namespace {

TEST(ForgottenObject, OnTheSharedClientsDevice) {
  std::string reason;
  gpu::GpuClient* client = vulkan_client(&reason);
  if (client == nullptr) GTEST_SKIP() << reason;
  const char* forget = std::getenv("LMX_FORGET");
  if (forget == nullptr || std::string(forget) != "buffer") return;

  // The shared client's device: the registry gives the open one.
  auto device = gpu::vulkan::shared_device(gpu::DeviceSelector{}, gpu::vulkan::VulkanOptions{});
  ASSERT_TRUE(device.has_value()) << device.error().debug();
  ASSERT_EQ(gpu::vulkan_debug::open_device_count(), 1u);
  const gpu::vulkan::DeviceCore& core = *(*device)->core();
  VkBufferCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
  info.size = 256;
  info.usage = VK_BUFFER_USAGE_STORAGE_BUFFER_BIT;
  info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
  VkBuffer buffer = VK_NULL_HANDLE;
  ASSERT_EQ(core.fns.vkCreateBuffer(core.dev(), &info, nullptr, &buffer), VK_SUCCESS);
  EXPECT_EQ(gpu::vulkan_debug::validation_message_count(), 0u);
}

}  // namespace
}  // namespace lumivex::test
