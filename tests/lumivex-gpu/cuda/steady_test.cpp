// The CUDA client over many frames and under failure, against the fake
// driver: live memory, pinned blocks and events stay constant after the
// first frames; clients share one context; a hung device and a lost one
// become faults instead of frozen or crashed threads.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <deque>
#include <thread>
#include <vector>

#include "cuda/client.hpp"
#include "lumivex-gpu/cuda/fake_driver.hpp"
#include "lumivex/gpu/config.hpp"
#include "lumivex/gpu/diagnostics.hpp"

namespace lumivex::gpu {
namespace {

using fake_cuda::ptx_for;

// Waits in this executable give up quickly: its hung device is a fake.
const bool kShortWaits = [] {
  RuntimeConfig c = RuntimeConfig::defaults();
  c.device_wait_timeout = std::chrono::milliseconds(300);
  return install_runtime_config(c).has_value();
}();

KernelSpec touch_spec() {
  KernelSpec s;
  s.name = "touch";
  s.group = {64, 1, 1};
  s.buffers = {{"data", ElemType::Uint, Access::ReadWrite}};
  return s;
}

class CudaSteady : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(kShortWaits);
    fake_cuda::reset();
    auto c = cuda::open_client(fake_cuda::api(), DeviceSelector{});
    ASSERT_TRUE(c.has_value()) << c.error().debug();
    client = std::move(*c);
  }
  void TearDown() override {
    client.reset();
    EXPECT_EQ(fake_cuda::state().events, 0);
    EXPECT_EQ(fake_cuda::state().host_allocs, 0);
    EXPECT_TRUE(fake_cuda::state().device_allocs.empty());
    EXPECT_EQ(fake_cuda::state().retained_contexts, 0);
    EXPECT_EQ(fake_cuda::context_depth(), 0);
  }
  std::unique_ptr<backend::ClientImpl> client;
};

// Each frame writes its input into a persistent buffer, launches on it,
// uploads a small table of its own and reads the frame back, two frames in
// flight and the device a few queries behind.
TEST_F(CudaSteady, FramesAfterTheFirstWindowHoldEverythingConstant) {
  fake_cuda::state().event_latency = 3;
  auto kernel = client->kernels()->load(touch_spec(), ptx_for("touch"));
  ASSERT_TRUE(kernel.has_value()) << kernel.error().debug();
  auto input = client->alloc(4000);
  ASSERT_TRUE(input.has_value());
  const BufferView whole = GpuBuffer(*input).whole();
  std::vector<std::byte> frame(4000), back(4000);
  std::deque<std::shared_ptr<backend::ReadState>> in_flight;
  struct Live {
    size_t device;
    int host, events, created;
  };
  auto live = [] {
    const auto& s = fake_cuda::state();
    return Live{s.device_allocs.size(), s.host_allocs, s.events, s.events_created};
  };
  Live warm{};
  for (int k = 0; k < 100; ++k) {
    std::fill(frame.begin(), frame.end(), std::byte(k));
    ASSERT_TRUE(client->write(whole, frame).has_value());
    {
      const std::vector<std::byte> table(64, std::byte(k));
      auto lut = client->upload(table);  // dropped at once, as a per-pass table is
      ASSERT_TRUE(lut.has_value());
    }
    ASSERT_TRUE(client->launch(**kernel, {1, 1, 1}, {&whole, 1}, {}).has_value());
    in_flight.push_back(client->read_later(whole));
    if (in_flight.size() > 2) {
      ASSERT_TRUE(in_flight.front()->wait_into(back).has_value());
      ASSERT_EQ(back[0], std::byte(k - 2));
      in_flight.pop_front();
    }
    if (k == 10) warm = live();
  }
  const Live after = live();
  // The per-frame table is the one device allocation that comes and goes.
  EXPECT_LE(after.device, warm.device + 1);
  EXPECT_EQ(after.host, warm.host);
  EXPECT_EQ(after.events, warm.events);
  EXPECT_EQ(after.created, warm.created) << "events are reused, not created per frame";
  in_flight.clear();
  ASSERT_TRUE(client->wait_all().has_value());
  EXPECT_EQ(fake_cuda::state().device_allocs.size(), 1u) << "only the input is left";
}

TEST_F(CudaSteady, ClientsOfADeviceShareOneContext) {
  const uint64_t devices = runtime_counters(Backend::Cuda).devices;
  auto second = cuda::open_client(fake_cuda::api(), DeviceSelector{});
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(fake_cuda::state().retained_contexts, 1);
  EXPECT_EQ(runtime_counters(Backend::Cuda).devices, devices);
  EXPECT_EQ((*second)->kernels(), client->kernels()) << "compiled modules are shared";
  EXPECT_EQ(fake_cuda::state().streams, 2) << "each client has its own stream";
}

TEST_F(CudaSteady, AHungDeviceFailsTheWaitWithinTheTimeout) {
  auto b = client->alloc(16);
  ASSERT_TRUE(b.has_value());
  fake_cuda::state().hung = true;
  const auto start = std::chrono::steady_clock::now();
  auto r = client->read_later(GpuBuffer(*b).whole())->wait();
  const auto waited = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), GpuFault::Kind::Device);
  EXPECT_NE(r.error().message().find("did not finish"), std::string::npos) << r.error().message();
  // Far above the bound, so a loaded machine passes, and far below the
  // runtime's default of five minutes, which an ignored bound would wait.
  EXPECT_LT(waited, std::chrono::seconds(60));
  fake_cuda::state().hung = false;
  for (auto& [event, pending] : fake_cuda::state().event_pending) pending = 0;
  ASSERT_TRUE(client->wait_all().has_value()) << "the device came back";
}

// A stop of the process holds the device's thread and the waiter alike: the
// wait must go on after it, however long it was. The fake's device finishes
// after a number of queries, whatever the time, and the waiting thread is
// held at one of them for over three times the bound.
TEST_F(CudaSteady, AWaitHeldPastTheBoundAsByAStopGoesOn) {
  auto b = client->alloc(16);
  ASSERT_TRUE(b.has_value());
  fake_cuda::state().event_latency = 4;
  auto pending = client->read_later(GpuBuffer(*b).whole());
  int queries = 0;
  fake_cuda::state().on_query = [&] {
    if (++queries == 2) std::this_thread::sleep_for(std::chrono::seconds(1));
  };
  auto r = pending->wait();
  fake_cuda::state().on_query = nullptr;
  ASSERT_TRUE(r.has_value()) << r.error().debug();
  EXPECT_GE(queries, 2);
}

TEST_F(CudaSteady, ADeviceFaultInTheResultPathIsAFault) {
  auto b = client->alloc(16);
  ASSERT_TRUE(b.has_value());
  auto pending = client->read_later(GpuBuffer(*b).whole());
  fake_cuda::state().fail_call = "cuEventQuery";
  fake_cuda::state().fail_result = 700;
  auto r = pending->wait();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), GpuFault::Kind::Device);
  EXPECT_NE(r.error().message().find("CUDA_ERROR_ILLEGAL_ADDRESS"), std::string::npos)
      << r.error().message();
}

}  // namespace
}  // namespace lumivex::gpu
