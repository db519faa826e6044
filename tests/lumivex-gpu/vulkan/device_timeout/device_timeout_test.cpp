// A wait on the device that outlasts the runtime's bound is a Device fault
// naming the bound, not a frozen thread; the work goes on, and once it is
// done the client serves the next wait.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "lumivex/gpu/client.hpp"
#include "lumivex/gpu/config.hpp"
#include "support/require.hpp"

namespace lumivex::gpu {
namespace {

constexpr auto kBound = std::chrono::milliseconds(50);
// A wait that gave up at the bound returns long before this, however loaded
// the machine; one that ignored the bound would wait the runtime's default of
// five minutes.
constexpr auto kNotTheDefault = std::chrono::seconds(60);

// Each invocation steps a xorshift generator 60000 times, a chain no compiler
// can shorten (and below the 65535 iterations at which the CPU adapter ends a
// loop); a launch runs longer with more workgroups, which all write element
// `gl_LocalInvocationID.x` of the buffer.
KernelSpec spin_spec() {
  KernelSpec s;
  s.name = "timeout_spin";
  s.group = {64, 1, 1};
  s.buffers = {{"data", ElemType::Uint, Access::ReadWrite}};

  s.body = R"(
void kernel_main() {
  uint i = gl_LocalInvocationID.x;
  uint h = gl_GlobalInvocationID.x + 1u;
  for (uint k = 0u; k < 60000u; ++k) {
    h ^= h << 13u;
    h ^= h >> 17u;
    h ^= h << 5u;
  }
  atomicAdd(data[i], h);
}
)";
  return s;
}

TEST(DeviceTimeout, AWaitBeyondTheBoundIsAFaultAndTheClientRecovers) {
  RuntimeConfig config = RuntimeConfig::defaults();
  config.device_wait_timeout = kBound;
  ASSERT_TRUE(install_runtime_config(config).has_value());
  auto client = GpuClient::open(Backend::Vulkan, {DeviceSelector::Kind::Cpu, 0});
  if (!client) LMX_MISSING("no Vulkan CPU device: " + client.error().debug());
  auto kernel = client->prepare(spin_spec());
  ASSERT_TRUE(kernel.has_value()) << kernel.error().debug();
  auto data = client->alloc_bytes(64 * 4);
  ASSERT_TRUE(data.has_value());
  const BufferView views[] = {data->whole()};

  // Longer runs until one outlasts the bound, whatever the machine's speed.
  std::optional<GpuFault> timed_out;
  for (uint32_t groups = 4; groups <= 65535 && !timed_out; groups *= 4) {
    ASSERT_TRUE(client->launch(*kernel, {groups, 1, 1}, views, {}).has_value());
    const auto start = std::chrono::steady_clock::now();
    auto read = client->read_blocking(data->whole());
    if (!read) {
      timed_out = read.error();
      EXPECT_LT(std::chrono::steady_clock::now() - start, kNotTheDefault);
    }
  }
  ASSERT_TRUE(timed_out.has_value()) << "no run outlasted the bound";
  EXPECT_EQ(timed_out->kind(), GpuFault::Kind::Device);
  EXPECT_NE(timed_out->message().find("finished no work for 50 ms"), std::string::npos)
      << timed_out->message();

  // The device was slow, not lost: the client serves waits again once the
  // work is done. Each wait gives up after the bound, and the work itself
  // may take minutes on a loaded machine.
  GpuResult<void> idle = fault(GpuFault::Kind::Device, "never waited");
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(10);
  while (!idle && std::chrono::steady_clock::now() < give_up) idle = client->wait_all();
  ASSERT_TRUE(idle.has_value()) << idle.error().debug();
  EXPECT_TRUE(client->read_blocking(data->whole()).has_value());
}

}  // namespace
}  // namespace lumivex::gpu
