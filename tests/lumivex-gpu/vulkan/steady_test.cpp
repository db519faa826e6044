// A steady stream of frames on the Vulkan device: after the first frames no
// memory is created and no more buffers, staging blocks, fences or command
// buffers than the frames in flight need, and a lost device turns waits into
// faults at once.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <vector>

#include "lumivex-gpu/codegen/dialect_kernels.hpp"
#include "lumivex-gpu/vulkan/vulkan_fixture.hpp"
#include "lumivex/gpu/diagnostics.hpp"
#include "vulkan/registry.hpp"

namespace lumivex::test::vulkan {
namespace {

using SteadyTest = VulkanTest;

// The device may lag the frames by as much as the test lets it (two frames
// in flight), and how far it lags on a loaded machine is not ours to choose:
// blocks, fences and command buffers for that depth may still be made after
// the warm-up, but never one per frame.
constexpr uint64_t kDepthSlack = 2;

bool steady(const gpu::RuntimeCounters& a, const gpu::RuntimeCounters& b) {
  return a.instances == b.instances && a.devices == b.devices &&
         a.memory_blocks == b.memory_blocks && b.buffers <= a.buffers + kDepthSlack &&
         b.staging_blocks <= a.staging_blocks + kDepthSlack &&
         b.sync_objects <= a.sync_objects + kDepthSlack &&
         b.command_buffers <= a.command_buffers + kDepthSlack;
}

// Each frame writes its input into a persistent buffer, runs a kernel on it
// and reads it back, two frames in flight; frame k holds k + 1 everywhere.
TEST_F(SteadyTest, FramesAfterTheFirstCreateNothing) {
  const uint32_t n = 1000;
  auto input = zeros(n * 4);
  auto prepared = client_.prepare(codegen::dialect::increment_kernel());
  ASSERT_TRUE(prepared.has_value()) << prepared.error().debug();
  const gpu::BufferView views[] = {input.whole()};
  const gpu::ScalarValue scalars[] = {n};
  std::vector<uint32_t> frame(n), back(n);
  std::deque<std::pair<uint32_t, gpu::ReadFuture>> in_flight;
  gpu::RuntimeCounters warm{};
  for (uint32_t k = 0; k < 60; ++k) {
    std::fill(frame.begin(), frame.end(), k);
    ASSERT_TRUE(client_.write_bytes(input.whole(), std::as_bytes(std::span(frame))).has_value());
    ASSERT_TRUE(client_.launch(*prepared, {16, 1, 1}, views, scalars).has_value());
    in_flight.emplace_back(k, client_.read_later(input.whole()));
    if (in_flight.size() > 2) {
      auto [done, read] = std::move(in_flight.front());
      in_flight.pop_front();
      ASSERT_TRUE(read.wait_into(std::as_writable_bytes(std::span(back))).has_value());
      ASSERT_EQ(back, std::vector<uint32_t>(n, done + 1)) << "frame " << done;
    }
    if (k == 9) warm = gpu::runtime_counters(gpu::Backend::Vulkan);
  }
  const auto after = gpu::runtime_counters(gpu::Backend::Vulkan);
  EXPECT_TRUE(steady(warm, after))
      << "memory " << warm.memory_blocks << " -> " << after.memory_blocks << ", buffers "
      << warm.buffers << " -> " << after.buffers << ", staging " << warm.staging_blocks << " -> "
      << after.staging_blocks << ", fences " << warm.sync_objects << " -> " << after.sync_objects
      << ", command buffers " << warm.command_buffers << " -> " << after.command_buffers;
  // A dropped read gives its block back without waiting.
  in_flight.clear();
  ASSERT_TRUE(client_.wait_all().has_value());
}

// Buffers made and dropped over and over take their memory from the blocks
// the pool already holds.
TEST_F(SteadyTest, BuffersMadeAndDroppedReuseTheirBlocks) {
  for (int round = 0; round < 3; ++round) {
    std::vector<gpu::GpuBuffer> held;
    for (uint64_t size : {64u, 4096u, 100000u, 3u << 20}) held.push_back(zeros(size));
  }
  const uint64_t blocks = gpu::runtime_counters(gpu::Backend::Vulkan).memory_blocks;
  for (int round = 0; round < 20; ++round) {
    std::vector<gpu::GpuBuffer> held;
    for (uint64_t size : {64u, 4096u, 100000u, 3u << 20}) held.push_back(zeros(size));
    ASSERT_EQ(read<uint8_t>(held[1]), std::vector<uint8_t>(4096, 0));
  }
  EXPECT_EQ(gpu::runtime_counters(gpu::Backend::Vulkan).memory_blocks, blocks);
}

// A device lost in the result path fails every later wait of every client
// of the device, and the next client opens a new device.
TEST_F(SteadyTest, ALostDeviceFailsWaitsAndIsReplaced) {
  auto buffer = zeros(64);
  ASSERT_TRUE(client_.read_blocking(buffer.whole()).has_value());
  auto pending = client_.read_later(buffer.whole());
  gpu::vulkan::simulate_device_loss();
  auto lost = pending.wait();
  ASSERT_FALSE(lost.has_value());
  EXPECT_EQ(lost.error().kind(), gpu::GpuFault::Kind::Device);
  EXPECT_NE(lost.error().message().find("VK_ERROR_DEVICE_LOST"), std::string::npos)
      << lost.error().message();
  EXPECT_FALSE(client_.wait_all().has_value());
  EXPECT_FALSE(client_.read_blocking(buffer.whole()).has_value());

  const uint64_t devices = gpu::runtime_counters(gpu::Backend::Vulkan).devices;
  auto fresh = gpu::GpuClient::open(gpu::Backend::Vulkan, {gpu::DeviceSelector::Kind::Cpu, 0});
  ASSERT_TRUE(fresh.has_value()) << fresh.error().debug();
  EXPECT_EQ(gpu::runtime_counters(gpu::Backend::Vulkan).devices, devices + 1);
  auto b = fresh->alloc_bytes(16);
  ASSERT_TRUE(b.has_value());
  EXPECT_TRUE(fresh->read_blocking(b->whole()).has_value());
  client_ = std::move(*fresh);
}

}  // namespace
}  // namespace lumivex::test::vulkan
