// A second client loads a kernel the first one compiled; a damaged or foreign
// entry is compiled again, never run. An optimised copy of a compiled kernel
// is made in the background and loaded first; a damaged copy gives way to
// the plain entry and is made again. Small kernels get none.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include "backend.hpp"
#include "cache/disk_cache.hpp"
#include "cache/optimised_copy.hpp"
#include "lumivex-gpu/cache/cache_dir.hpp"
#include "lumivex/gpu/client.hpp"
#include "lumivex/gpu/config.hpp"
#include "lumivex/gpu/vulkan_debug.hpp"
#include "support/buffers.hpp"
#include "support/require.hpp"

namespace lumivex::gpu {
namespace {

namespace fs = std::filesystem;

// data[i] x FACTOR. With `large`, the same after a long chain of
// arithmetic whose difference with itself adds an exact zero, so the plain
// SPIR-V is large enough for the cache to make an optimised copy of it.
KernelSpec scale_spec(bool large = false) {
  KernelSpec s;
  s.name = large ? "cache_scale_large" : "cache_scale";
  s.group = {64, 1, 1};
  s.buffers = {{"data", ElemType::Float, Access::ReadWrite}};
  s.scalars = {{"n", ScalarType::Uint}};
  s.consts = {{"FACTOR", 3.0f}};
  static const std::string large_body = [] {
    std::string b = "void kernel_main() {\n  uint i = gl_GlobalInvocationID.x;\n";
    b += "  float acc = float(i);\n";
    for (int k = 0; k < 800; ++k) {
      b += "  acc = acc * 0.5f + float(i + " + std::to_string(k) + "u);\n";
    }
    b += "  if (i < n) data[i] = data[i] * FACTOR + (acc - acc);\n}\n";
    return b;
  }();
  s.body = large ? std::string_view(large_body) : std::string_view(R"(
void kernel_main() {
  uint i = gl_GlobalInvocationID.x;
  if (i < n) data[i] = data[i] * FACTOR;
}
)");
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
  GpuClient::Stats run_once(bool large = false) {
    auto client = GpuClient::open(Backend::Vulkan, {DeviceSelector::Kind::Cpu, 0});
    if (!client) {
      ADD_FAILURE() << client.error().debug();
      return {};
    }
    EXPECT_EQ(client->props().type, DeviceType::Cpu);
    const GpuBuffer buf = test::upload(*client, std::vector<float>{1.0f, 2.0f, -0.5f});
    const BufferView views[] = {buf.whole()};
    const ScalarValue scalars[] = {uint32_t{3}};
    auto launched = client->launch(scale_spec(large), {1, 1, 1}, views, scalars);
    EXPECT_TRUE(launched.has_value()) << (launched ? "" : launched.error().debug());
    EXPECT_EQ(test::read_back<float>(*client, buf), (std::vector<float>{3.0f, 6.0f, -1.5f}));
    return client->stats();
  }

  static std::vector<fs::path> entries() {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(dir_ / "kernels")) out.push_back(e.path());
    return out;
  }

  // The entry files of the kernel's plain blob and of its optimised copy,
  // from the keys the runtime gives them.
  static std::pair<fs::path, fs::path> entry_files(const GpuClient& client, bool large = false) {
    const detail::Compiler& compiler = detail::vulkan_compiler();
    const KernelSpec spec = scale_spec(large);
    const std::string source = *compiler.generate(spec, 0, spec.key(0));
    const auto key = [&](const std::string& identity) {
      return detail::disk_cache_path(
          dir_, detail::disk_cache_key(Backend::Vulkan, client.props().identity, identity, source));
    };
    return {key(compiler.identity()), key(compiler.optimised_identity())};
  }

  static fs::path dir_;
};

fs::path KernelCache::dir_;

TEST_F(KernelCache, SecondClientLoadsDamagedEntryIsRecompiled) {
  if (!GpuClient::open(Backend::Vulkan, {DeviceSelector::Kind::Cpu, 0})) {
    LMX_MISSING("no Vulkan CPU device");
    return;
  }
  // A small kernel: the cache makes no optimised copy of it.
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

TEST_F(KernelCache, LargeKernelsGetAnOptimisedCopyMadeAfterACompileAndLoadedFirst) {
  auto probe = GpuClient::open(Backend::Vulkan, {DeviceSelector::Kind::Cpu, 0});
  if (!probe) {
    LMX_MISSING("no Vulkan CPU device");
    return;
  }
  const auto [plain, copy] = entry_files(*probe, true);
  const auto [small_plain, small_copy] = entry_files(*probe, false);
  fs::remove_all(dir_ / "kernels");
  const auto run = [&] { return run_once(true); };

  // A small kernel gets none: its driver optimises it in no time.
  run_once(false);
  detail::wait_for_optimised_copies();
  EXPECT_TRUE(fs::exists(small_plain));
  EXPECT_FALSE(fs::exists(small_copy));

  // A compile stores the plain blob at once and queues the copy.
  const auto first = run();
  EXPECT_EQ(first.compiles, 1u);
  ASSERT_TRUE(fs::exists(plain));
  ASSERT_GE(fs::file_size(plain), 40 + detail::kCopyFromBytes);
  detail::wait_for_optimised_copies();
  ASSERT_TRUE(fs::exists(copy));
  EXPECT_NE(fs::file_size(copy), fs::file_size(plain));  // another blob

  // Later builds load the copy (run_once checks the results): with the plain
  // entry gone they still compile nothing.
  fs::remove(plain);
  const auto second = run();
  EXPECT_EQ(second.compiles, 0u);
  EXPECT_EQ(second.cache_loads, 1u);
  EXPECT_FALSE(fs::exists(plain));

  // A damaged copy is passed over: the kernel is compiled (no plain entry
  // either), and the copy is made again.
  {
    std::fstream f(copy, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(64);
    const char c = static_cast<char>(f.peek());
    f.put(static_cast<char>(c ^ 0x5a));
  }
  const auto third = run();
  EXPECT_EQ(third.compiles, 1u);
  detail::wait_for_optimised_copies();
  fs::remove(plain);
  const auto fourth = run();
  EXPECT_EQ(fourth.compiles, 0u);
  EXPECT_EQ(fourth.cache_loads, 1u);

  // A plain entry without its copy (stored before copies were made) is
  // loaded, and the copy is made from it.
  fs::remove(copy);
  run();
  detail::wait_for_optimised_copies();
  fs::remove(copy);
  ASSERT_TRUE(fs::exists(plain));
  const auto fifth = run();
  EXPECT_EQ(fifth.compiles, 0u);
  EXPECT_EQ(fifth.cache_loads, 1u);
  detail::wait_for_optimised_copies();
  EXPECT_TRUE(fs::exists(copy));
}

}  // namespace
}  // namespace lumivex::gpu
