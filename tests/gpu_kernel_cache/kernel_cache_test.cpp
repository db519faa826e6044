// A second client loads a kernel the first one compiled; a damaged or foreign
// entry is compiled again, never run.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include "gpu_kernel_cache/cache_dir.hpp"
#include "lumivex/gpu/client.hpp"
#include "lumivex/gpu/config.hpp"
#include "lumivex/gpu/vulkan_debug.hpp"
#include "support/buffers.hpp"
#include "support/require.hpp"

namespace lumivex::gpu {
namespace {

namespace fs = std::filesystem;

KernelSpec scale_spec() {
  KernelSpec s;
  s.name = "cache_scale";
  s.group = {64, 1, 1};
  s.buffers = {{"data", ElemType::Float, Access::ReadWrite}};
  s.scalars = {{"n", ScalarType::Uint}};
  s.consts = {{"FACTOR", 3.0f}};
  s.body = R"(
void kernel_main() {
  uint i = gl_GlobalInvocationID.x;
  if (i < n) data[i] = data[i] * FACTOR;
}
)";
  return s;
}

class KernelCache : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = test::kernel_cache_dir();
    ASSERT_EQ(runtime_config().kernel_cache_dir, dir_);
  }
  void TearDown() override { EXPECT_EQ(vulkan_debug::validation_message_count(), 0u); }

  // Runs the kernel in a fresh client and returns its statistics.
  GpuClient::Stats run_once() {
    auto client = GpuClient::open(Backend::Vulkan, {DeviceSelector::Kind::Cpu, 0});
    if (!client) {
      ADD_FAILURE() << client.error().debug();
      return {};
    }
    EXPECT_EQ(client->props().type, DeviceType::Cpu);
    const GpuBuffer buf = test::upload(*client, std::vector<float>{1.0f, 2.0f, -0.5f});
    const BufferView views[] = {buf.whole()};
    const ScalarValue scalars[] = {uint32_t{3}};
    auto launched = client->launch(scale_spec(), {1, 1, 1}, views, scalars);
    EXPECT_TRUE(launched.has_value()) << (launched ? "" : launched.error().debug());
    EXPECT_EQ(test::read_back<float>(*client, buf), (std::vector<float>{3.0f, 6.0f, -1.5f}));
    return client->stats();
  }

  static std::vector<fs::path> entries() {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(dir_ / "kernels")) out.push_back(e.path());
    return out;
  }

  static fs::path dir_;
};

fs::path KernelCache::dir_;

TEST_F(KernelCache, SecondClientLoadsDamagedEntryIsRecompiled) {
  if (!GpuClient::open(Backend::Vulkan, {DeviceSelector::Kind::Cpu, 0})) {
    LMX_MISSING("no Vulkan CPU device");
    return;
  }
  const auto first = run_once();
  EXPECT_EQ(first.compiles, 1u);
  EXPECT_EQ(first.cache_loads, 0u);
  ASSERT_EQ(entries().size(), 1u);

  const auto second = run_once();
  EXPECT_EQ(second.compiles, 0u);
  EXPECT_EQ(second.cache_loads, 1u);

  // Flip a byte of the stored SPIR-V: the checksum no longer matches.
  {
    std::fstream f(entries()[0], std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(64);
    const char c = static_cast<char>(f.peek());
    f.put(static_cast<char>(c ^ 0x5a));
  }
  const auto third = run_once();
  EXPECT_EQ(third.compiles, 1u);
  EXPECT_EQ(third.cache_loads, 0u);

  // The recompiled entry replaced the damaged one.
  const auto fourth = run_once();
  EXPECT_EQ(fourth.cache_loads, 1u);

  // An entry whose header is intact but whose payload is not SPIR-V (a
  // foreign file planted with a matching checksum cannot be built without the
  // key, so overwrite the payload and fix nothing): compiled again.
  fs::resize_file(entries()[0], 40 + 8);
  const auto fifth = run_once();
  EXPECT_EQ(fifth.compiles, 1u);
}

}  // namespace
}  // namespace lumivex::gpu
