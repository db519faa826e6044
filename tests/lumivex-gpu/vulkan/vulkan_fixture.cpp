/*
 * Brackets a Vulkan test between two readings of the validation message count. SetUp turns
 * validation on, takes the first reading and opens a CPU device; TearDown drains and drops the
 * client, then fails the test if the count moved, printing the new messages.
 */
#include "lumivex-gpu/vulkan/vulkan_fixture.hpp"

#include <cstdlib>

#include "lumivex/gpu/vulkan_debug.hpp"

namespace lumivex::test::vulkan {

void enable_validation() { setenv("LUMIVEX_VK_VALIDATION", "1", 1); }

// `from` is a message count taken earlier, used as an index: with 3 before and 5 now, messages 3
// and 4 are returned.
std::string validation_report(uint64_t from) {
  const auto messages = gpu::vulkan_debug::validation_messages();
  std::string out;
  for (size_t i = from; i < messages.size(); ++i) out += messages[i] + "\n";
  return out;
}

void VulkanTest::SetUp() {
  enable_validation();
  messages_before_ = gpu::vulkan_debug::validation_message_count();
  auto client = gpu::GpuClient::open(gpu::Backend::Vulkan, {gpu::DeviceSelector::Kind::Cpu, 0});
  if (!client) {
    const auto kind = client.error().kind();
    if (kind == gpu::GpuFault::Kind::DriverMissing || kind == gpu::GpuFault::Kind::NoDevice) {
      LMX_MISSING("no Vulkan CPU device: " + client.error().debug());
      return;
    }
    FAIL() << client.error().debug();
  }
  client_ = std::move(*client);
  opened_ = true;
  ASSERT_EQ(client_.props().type, gpu::DeviceType::Cpu) << client_.props().name;
  ASSERT_EQ(client_.backend(), gpu::Backend::Vulkan);
}

void VulkanTest::TearDown() {
  // GoogleTest calls TearDown even when SetUp failed, so only an opened client is waited on.
  if (opened_) {
    auto done = client_.wait_all();
    EXPECT_TRUE(done.has_value()) << (done ? "" : done.error().debug());
  }
  // Dropped before the count is read, so messages raised by the release count too.
  client_ = gpu::GpuClient();
  opened_ = false;
  const uint64_t count = gpu::vulkan_debug::validation_message_count();
  EXPECT_EQ(count, messages_before_) << validation_report(messages_before_);
}

void VulkanTest::run(const gpu::KernelSpec& spec, gpu::LaunchGrid grid,
                     std::vector<gpu::BufferView> bindings, std::vector<gpu::ScalarValue> scalars) {
  auto r = client_.launch(spec, grid, bindings, scalars);
  ASSERT_TRUE(r.has_value()) << spec.name << ": " << r.error().debug();
}

}  // namespace lumivex::test::vulkan
