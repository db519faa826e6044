// When a compile thread cannot start, preparing a kernel fails with an error
// naming the thread, in the foreground, all at once and in the background;
// nothing is compiled on the calling thread.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lumivex/gpu/client.hpp"
#include "lumivex/gpu/config.hpp"
#include "support/require.hpp"

namespace lumivex::gpu {
namespace {

KernelSpec fill_spec() {
  KernelSpec s;
  s.name = "no_thread_fill";
  s.group = {64, 1, 1};
  s.buffers = {{"data", ElemType::Float, Access::WriteOnly}};
  s.body = "void kernel_main() { data[gl_GlobalInvocationID.x] = 1.0; }";
  return s;
}

void expect_no_thread(const GpuFault& f) {
  EXPECT_EQ(f.kind(), GpuFault::Kind::Compile);
  EXPECT_NE(f.chain().find("could not start a compile thread"), std::string::npos) << f.chain();
}

TEST(NoCompileThread, EveryCompileFailsCleanly) {
  RuntimeConfig config = RuntimeConfig::defaults();
  config.compile_thread_stack = size_t{1} << 60;
  ASSERT_TRUE(install_runtime_config(config).has_value());

  auto offline = compile_offline(Backend::Vulkan, fill_spec());
  ASSERT_FALSE(offline.has_value());
  expect_no_thread(offline.error());

  auto client = GpuClient::open(Backend::Vulkan, {DeviceSelector::Kind::Cpu, 0});
  if (!client) LMX_MISSING("no Vulkan CPU device: " + client.error().debug());
  auto one = client->prepare(fill_spec());
  ASSERT_FALSE(one.has_value());
  expect_no_thread(one.error());

  auto all = client->prepare_all(std::vector<KernelSpec>{fill_spec()});
  ASSERT_FALSE(all.has_value());
  expect_no_thread(all.error());

  BackgroundKernel background = client->prepare_background(fill_spec());
  EXPECT_TRUE(background.ready());
  auto taken = background.take();
  ASSERT_FALSE(taken.has_value());
  expect_no_thread(taken.error());

  EXPECT_EQ(client->stats().compiles, 0u);
  // The client still works for what needs no compile.
  auto buffer = client->alloc_bytes(64);
  ASSERT_TRUE(buffer.has_value());
  EXPECT_TRUE(client->read_blocking(buffer->whole()).has_value());
}

}  // namespace
}  // namespace lumivex::gpu
