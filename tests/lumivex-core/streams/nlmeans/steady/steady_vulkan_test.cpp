// NL-means streams on the Vulkan CPU adapter over a long run: nothing is
// created per frame after the first window; the streams and filter instances
// of the process share one device; a lost device poisons the stream.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "facade/backend_factory.hpp"
#include "lumivex-core/streams/nlmeans/steady/steady_support.hpp"
#include "lumivex/core/facade/denoiser.hpp"
#include "lumivex/gpu/diagnostics.hpp"
#include "lumivex/gpu/vulkan_debug.hpp"
#include "support/require.hpp"
#include "vulkan/registry.hpp"

namespace lumivex::test::streams::nlmeans::steady {
namespace {

using core::Accelerator;
using core::Denoiser;
using core::Device;

const std::vector<Accelerator> kVulkan = {Accelerator::Vulkan};

// A temporal stream queues the next centre's noise read-backs before its
// main pass, so the device may still run one frame's work when the host
// queues the next: how far it lags on a loaded machine is not ours to
// choose, and the fence, staging and command buffer pools follow the
// deepest lag they have seen. They may still grow by that depth after the
// warm-up, never by one a frame.
constexpr uint64_t kDepthSlack = 2;

std::string differences(const gpu::RuntimeCounters& a, const gpu::RuntimeCounters& b) {
  std::string out;
  auto note = [&](const char* what, uint64_t x, uint64_t y, uint64_t slack = 0) {
    if (y < x || y > x + slack)
      out += std::string(what) + " " + std::to_string(x) + " -> " + std::to_string(y) + "; ";
  };
  note("instances", a.instances, b.instances);
  note("devices", a.devices, b.devices);
  note("memory blocks", a.memory_blocks, b.memory_blocks);
  note("buffers", a.buffers, b.buffers);
  note("staging blocks", a.staging_blocks, b.staging_blocks, kDepthSlack);
  note("fences", a.sync_objects, b.sync_objects, kDepthSlack);
  note("command buffers", a.command_buffers, b.command_buffers, kDepthSlack);
  return out;
}

class SteadyVulkan : public ::testing::Test {
 protected:
  void SetUp() override {
    configure_runtime();
    ::setenv("LUMIVEX_VK_VALIDATION", "1", 1);
    before_ = gpu::vulkan_debug::validation_message_count();
    if (!gpu::GpuClient::open(gpu::Backend::Vulkan, {gpu::DeviceSelector::Kind::Cpu, 0})) {
      LMX_MISSING("no Vulkan CPU adapter");
    }
  }
  void TearDown() override {
    EXPECT_EQ(gpu::vulkan_debug::validation_message_count(), before_)
        << gpu::vulkan_debug::validation_messages().back();
  }
  static core::DenoiserResult<Denoiser> create(uint32_t temporal_radius) {
    return Denoiser::create(kVulkan, Device::cpu(), kWidth, kHeight,
                            small_options(temporal_radius));
  }
  uint64_t before_ = 0;
};

TEST_F(SteadyVulkan, AfterTheFirstWindowNothingIsCreatedPerFrame) {
  for (uint32_t radius : {0u, 1u, 2u}) {
    SCOPED_TRACE("temporal radius " + std::to_string(radius));
    auto d = create(radius);
    ASSERT_TRUE(d.has_value()) << d.error().debug();
    // The first window fills the ring, grows the staging and fence pools.
    ASSERT_EQ(run_frames(*d, 0, 2 * radius + 6), std::nullopt);
    const auto warm = gpu::runtime_counters(gpu::Backend::Vulkan);
    ASSERT_EQ(run_frames(*d, 2 * radius + 6, 40), std::nullopt);
    const auto after = gpu::runtime_counters(gpu::Backend::Vulkan);
    EXPECT_EQ(differences(warm, after), "");
  }
}

// Two filter instances of a luma and a chroma stream each: one instance and
// one device are opened for all of them, including their probes.
TEST_F(SteadyVulkan, StreamsAndInstancesShareOneDevice) {
  const auto before = gpu::runtime_counters(gpu::Backend::Vulkan);
  {
    std::vector<Denoiser> streams;
    for (int instance = 0; instance < 2; ++instance) {
      for (auto kind : {core::StreamKind::Luma, core::StreamKind::Chroma}) {
        auto options = small_options(1);
        options.stream_kind = kind;
        const uint32_t w = kind == core::StreamKind::Luma ? kWidth : kWidth / 2;
        const uint32_t h = kind == core::StreamKind::Luma ? kHeight : kHeight / 2;
        auto d = Denoiser::create(kVulkan, Device::cpu(), w, h, options);
        ASSERT_TRUE(d.has_value()) << d.error().debug();
        streams.push_back(std::move(*d));
      }
    }
    ASSERT_EQ(run_frames(streams[0], 0, 4), std::nullopt);
  }
  const auto after = gpu::runtime_counters(gpu::Backend::Vulkan);
  EXPECT_EQ(after.devices - before.devices, 1u);
  EXPECT_EQ(after.instances - before.instances, 1u);
}

// The device is lost while a frame is in flight: its collection fails with
// the runtime's message, the stream is poisoned and refuses the next frame,
// and a reset stream on the next device works again.
TEST_F(SteadyVulkan, ALostDevicePoisonsTheStream) {
  auto d = create(1);
  ASSERT_TRUE(d.has_value()) << d.error().debug();
  ASSERT_EQ(run_frames(*d, 0, 6), std::nullopt);
  ASSERT_GT(d->queued(), 0u);
  gpu::vulkan::simulate_device_loss();
  auto lost = d->recv_frame();
  ASSERT_FALSE(lost.has_value());
  EXPECT_NE(lost.error().debug().find("VK_ERROR_DEVICE_LOST"), std::string::npos)
      << lost.error().debug();
  EXPECT_TRUE(d->poisoned());
  auto refused = run_frames(*d, 6, 1);
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(refused->kind(), core::DenoiserError::Kind::Poisoned);

  auto fresh = create(1);
  ASSERT_TRUE(fresh.has_value()) << fresh.error().debug();
  EXPECT_EQ(run_frames(*fresh, 0, 6), std::nullopt);
}

}  // namespace
}  // namespace lumivex::test::streams::nlmeans::steady
