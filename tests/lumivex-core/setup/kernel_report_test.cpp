// What a user hears about compiling: the first creation of a stream on a cold
// kernel cache says at INFO what it compiled for which device and that later
// runs load it; a later creation, on a device opened afresh, loads every
// kernel from the cache and says so only at DEBUG. The first compile on a
// device is announced before it starts. Its own process: the cache
// is installed once, in a directory of its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "lumivex/core/facade/denoiser.hpp"
#include "lumivex/core/setup/cache.hpp"
#include "support.hpp"
#include "support/require.hpp"

namespace lumivex::core {
namespace {

DenoiserOptions spatial_luma() {
  DenoiserOptions o;
  o.mode = DenoisingMode::spacial();
  o.algorithm = NlmeansOptions{};
  o.stream_kind = settings::StreamKind::Luma;
  o.output_depth = settings::Depth::Eight;
  return o;
}

size_t count_starting(const std::vector<std::string>& lines, const std::string& prefix) {
  return std::ranges::count_if(lines, [&](const std::string& l) { return l.starts_with(prefix); });
}

TEST(KernelReport, FirstCreationCompilesAtInfoAndLaterOnesLoadAtDebug) {
  testing::TempDir tmp;
  ASSERT_EQ(::setenv(kCacheVar, (tmp.path() / "kc").c_str(), 1), 0);
  ASSERT_TRUE(install_compilation_cache_once());
  const std::vector accelerators{Accelerator::Vulkan};
  testing::log_capture()->take();
  testing::HostLogCapture host;
  logging::HostLogScope scope(host);

  {
    auto first = Denoiser::create(accelerators, Device::cpu(), 32, 24, spatial_luma());
    if (!first && first.error().kind() == DenoiserError::Kind::NoAcceleratorAvailable) {
      LMX_MISSING("no Vulkan CPU device (Mesa lavapipe) on this machine");
    }
    ASSERT_TRUE(first) << first.error().debug();
  }
  // The user heard of it through the host's log, and only there: that
  // compiling begins, before it did, then what it cost.
  const std::string compiled = "lumivex_core::warmup|info|compiled ";
  EXPECT_EQ(count_starting(testing::log_capture()->take(), compiled), 0u);
  const auto told = host.take();
  ASSERT_EQ(told.size(), 2u) << ::testing::PrintToString(told);
  EXPECT_TRUE(told[0].starts_with("info|compiling kernels for vulkan device \"")) << told[0];
  EXPECT_NE(told[0].find("the first frame waits for them"), std::string::npos) << told[0];
  EXPECT_TRUE(told[1].starts_with("info|compiled ")) << told[1];
  EXPECT_NE(told[1].find(" kernels for vulkan device \""), std::string::npos) << told[1];
  EXPECT_TRUE(told[1].ends_with("; later runs load them from the kernel cache")) << told[1];

  // The first stream closed its device, so this one opens it again with an
  // empty kernel table and finds everything in the cache.
  auto second = Denoiser::create(accelerators, Device::cpu(), 32, 24, spatial_luma());
  ASSERT_TRUE(second) << second.error().debug();
  const auto warm = testing::log_capture()->take();
  EXPECT_EQ(count_starting(warm, compiled), 0u);
  EXPECT_EQ(count_starting(warm, "lumivex_core::warmup|debug|loaded "), 1u);
  EXPECT_TRUE(host.take().empty());

  // Kernels of another frame size compile again, on a device whose first
  // compile was announced already: only their cost is told.
  auto other = Denoiser::create(accelerators, Device::cpu(), 40, 24, spatial_luma());
  ASSERT_TRUE(other) << other.error().debug();
  const auto later = host.take();
  ASSERT_EQ(later.size(), 1u) << ::testing::PrintToString(later);
  EXPECT_TRUE(later[0].starts_with("info|compiled ")) << later[0];
}

}  // namespace
}  // namespace lumivex::core
