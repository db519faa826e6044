// The Vulkan pipeline cache persists beside the kernel cache: a later device
// is seeded from it, and a damaged, truncated or foreign file is ignored.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "backend/backend.hpp"
#include "cache/disk_cache.hpp"
#include "lumivex-gpu/cache/cache_dir.hpp"
#include "lumivex/gpu/client.hpp"
#include "support/require.hpp"
#include "vulkan/client.hpp"
#include "vulkan/kernels.hpp"

namespace lumivex::gpu {
namespace {

namespace fs = std::filesystem;

KernelSpec square_spec(float bias) {
  KernelSpec s;
  s.name = "pipeline_cache_square";
  s.group = {64, 1, 1};
  s.buffers = {{"data", ElemType::Float, Access::ReadWrite}};
  s.consts = {{"BIAS", bias}};
  s.body = R"(
void kernel_main() {
  uint i = gl_GlobalInvocationID.x;
  data[i] = data[i] * data[i] + BIAS;
}
)";
  return s;
}

// A client on the CPU adapter, and its device's pipeline cache.
struct Opened {
  GpuClient client;
  std::shared_ptr<backend::DeviceKernels> kernels;
  const vulkan::PipelineCache& cache() const {
    return dynamic_cast<const vulkan::VulkanKernels&>(*kernels).pipeline_cache();
  }
};

std::optional<Opened> open_cpu() {
  auto impl = vulkan::open_vulkan_with({DeviceSelector::Kind::Cpu, 0}, vulkan::VulkanOptions{});
  if (!impl) return std::nullopt;
  Opened o;
  o.kernels = (*impl)->kernels();
  o.client = client::wrap_client(std::move(*impl));
  return o;
}

fs::path cache_file(const Opened& o) {
  return cache::disk_cache_path(test::cache::kernel_cache_dir(),
                                vulkan::pipeline_cache_key(o.client.props()),
                                cache::kPipelineFolder);
}

std::vector<std::byte> payload_of(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::vector<char> all((std::istreambuf_iterator<char>(in)), {});
  std::vector<std::byte> out(all.size() - 40);  // past the entry's header
  std::memcpy(out.data(), all.data() + 40, out.size());
  return out;
}

TEST(PipelineCache, RoundTripsAndIgnoresDamagedTruncatedOrForeignFiles) {
  test::cache::kernel_cache_dir();
  fs::path file;
  {
    auto first = open_cpu();
    if (!first) LMX_MISSING("no Vulkan CPU device");
    file = cache_file(*first);
    fs::remove(file);
    ASSERT_TRUE(first->client.prepare(square_spec(1.0f)).has_value());
    ASSERT_TRUE(fs::exists(file));
  }
  const std::vector<std::byte> stored = payload_of(file);
  {
    auto second = open_cpu();
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(second->cache().seeded_bytes(), stored.size()) << "seeded from the file";
  }

  // A flipped byte fails the entry's checksum: ignored, and replaced once a
  // pipeline is created again.
  {
    std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(40 + 20);
    const char c = static_cast<char>(f.peek());
    f.put(static_cast<char>(c ^ 0x5a));
  }
  {
    auto damaged = open_cpu();
    ASSERT_TRUE(damaged.has_value());
    EXPECT_EQ(damaged->cache().seeded_bytes(), 0u);
    auto k = damaged->client.prepare(square_spec(2.0f));
    ASSERT_TRUE(k.has_value()) << k.error().debug();
  }
  {
    auto repaired = open_cpu();
    ASSERT_TRUE(repaired.has_value());
    EXPECT_GT(repaired->cache().seeded_bytes(), 0u);
  }

  // A valid entry whose data names another driver's cache: ignored.
  std::vector<std::byte> foreign = payload_of(file);
  foreign[16] ^= std::byte{0xff};  // first byte of the pipeline-cache UUID
  {
    auto o = open_cpu();
    ASSERT_TRUE(o.has_value());
    cache::disk_cache_store(test::cache::kernel_cache_dir(),
                            vulkan::pipeline_cache_key(o->client.props()), foreign,
                            cache::kPipelineFolder);
  }
  {
    auto o = open_cpu();
    ASSERT_TRUE(o.has_value());
    EXPECT_EQ(o->cache().seeded_bytes(), 0u);
  }

  // Truncated inside the entry's header.
  fs::resize_file(file, 20);
  {
    auto o = open_cpu();
    ASSERT_TRUE(o.has_value());
    EXPECT_EQ(o->cache().seeded_bytes(), 0u);
    EXPECT_TRUE(o->client.prepare(square_spec(3.0f)).has_value());
  }
}

}  // namespace
}  // namespace lumivex::gpu
