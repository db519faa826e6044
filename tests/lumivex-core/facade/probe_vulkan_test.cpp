// Probing the real runtimes of this machine: CUDA without a driver is not
// available and says so once per process at INFO, never at WARN, Vulkan opens its CPU device, the
// CUDA runtime is never asked about devices it does not serve, the probe's
// client serves the stream, and a stream client that fails to open is an
// error value.
#include <gtest/gtest.h>

#include <algorithm>

#include "facade/backend_factory.hpp"
#include "log_capture.hpp"
#include "lumivex/core/facade/denoiser.hpp"
#include "setup/probe.hpp"
#include "setup/sniff.hpp"
#include "support/require.hpp"

namespace lumivex::core {
namespace {

const std::string kTarget(kProbeTarget);
const std::string kCudaMissing =
    "the cuda backend is enabled but did not start, its driver libraries are probably missing";

bool cuda_failed() {
  const auto failed = failed_accelerators();
  return std::ranges::find(failed, Accelerator::Cuda) != failed.end();
}

class ProbeVulkan : public ::testing::Test {
 protected:
  void SetUp() override {
    test::facade::recorded_logs();
    if (!open_client(Accelerator::Vulkan, vulkan_selector(Device::cpu()))) {
      LMX_MISSING("no Vulkan CPU device (Mesa lavapipe) on this machine");
    }
  }
};

TEST_F(ProbeVulkan, VulkanOpensTheCpuDevice) {
  auto client = open_client(Accelerator::Vulkan, vulkan_selector(Device::cpu()));
  ASSERT_TRUE(client.has_value());
  EXPECT_EQ(client->backend(), gpu::Backend::Vulkan);
  EXPECT_EQ(client->props().type, gpu::DeviceType::Cpu);
}

TEST_F(ProbeVulkan, CudaWithoutDriverIsReportedOncePerProcessAtInfo) {
  auto& logs = test::facade::recorded_logs();
  const std::vector both = {Accelerator::Cuda, Accelerator::Vulkan};
  for (int i = 0; i < 3; ++i) {
    const auto chosen = sniff_best_accelerator(both, Device::default_device());
    ASSERT_TRUE(chosen.has_value());
    if (*chosen == Accelerator::Cuda) GTEST_SKIP() << "this machine has a working CUDA driver";
    EXPECT_EQ(*chosen, Accelerator::Vulkan);
  }
  EXPECT_TRUE(cuda_failed());
  EXPECT_EQ(logs.count(spdlog::level::info, kTarget, kCudaMissing), 1u);
  EXPECT_EQ(logs.count(spdlog::level::warn, kTarget, ""), 0u);
}

TEST_F(ProbeVulkan, IntegratedDeviceSkipsCudaSilently) {
  auto& logs = test::facade::recorded_logs();
  logs.clear();
  const std::vector both = {Accelerator::Cuda, Accelerator::Vulkan};
  // Lavapipe is a CPU device, so Vulkan has no integrated GPU either.
  const auto chosen = sniff_best_accelerator(both, Device::integrated(0));
  for (const auto& e : logs.events()) {
    EXPECT_EQ(e.text.find("cuda"), std::string::npos) << "CUDA was probed: " << e.text;
  }
  if (!chosen) {
    EXPECT_EQ(logs.count(spdlog::level::debug, kTarget, "could not use the vulkan runtime"), 1u);
  }
  EXPECT_NE(chosen, Accelerator::Cuda);
}

TEST_F(ProbeVulkan, StreamRunsOnTheFirstAcceleratorThatOpens) {
  DenoiserOptions options;
  options.mode = DenoisingMode::spacial();
  options.output_depth = Depth::Eight;
  auto d = Denoiser::create(get_default_accelerators(), Device::default_device(), 16, 16, options);
  ASSERT_TRUE(d.has_value()) << d.error().debug();
  EXPECT_EQ(d->accelerator(), cuda_failed() ? Accelerator::Vulkan : Accelerator::Cuda);
  EXPECT_EQ(d->window_span(), (WindowSpan{0, 0, EdgePadding::Repeat}));
}

TEST_F(ProbeVulkan, EmptyListOpensNothing) {
  DenoiserOptions options;
  options.mode = DenoisingMode::temporal(1);
  auto d = Denoiser::create(std::vector<Accelerator>{}, Device::cpu(), 16, 16, options);
  ASSERT_FALSE(d.has_value());
  EXPECT_EQ(d.error().kind(), DenoiserError::Kind::NoAcceleratorAvailable);
}

// The client the probe opened is the stream's: creating a stream opens one.
TEST_F(ProbeVulkan, TheProbedClientServesTheStream) {
  DenoiserOptions options;
  options.mode = DenoisingMode::temporal(1);
  options.output_depth = Depth::Eight;
  int opens = 0;
  const ClientOpener opener = [&](gpu::Backend b, gpu::DeviceSelector s) {
    ++opens;
    return gpu::GpuClient::open(b, s);
  };
  const std::vector vulkan = {Accelerator::Vulkan};
  auto d =
      Denoiser::create(vulkan, Device::cpu(), 16, 16, options, real_backend_factory_with(opener));
  ASSERT_TRUE(d.has_value()) << d.error().debug();
  EXPECT_EQ(opens, 1);
}

// Without a probed client (the factory builds without choosing first), the
// stream opens its own; when that fails, the failure is an error value.
TEST_F(ProbeVulkan, StreamClientThatFailsToOpenIsAnErrorValue) {
  DenoiserOptions options;
  options.mode = DenoisingMode::temporal(1);
  options.output_depth = Depth::Eight;
  struct Case {
    bool throws;
    std::string message;
  };
  for (const Case& c :
       {Case{false, "could not open the vulkan runtime on device Cpu for the stream"},
        Case{true,
             "could not open the vulkan runtime on device Cpu for the stream, the runtime "
             "raised an exception"}}) {
    int opens = 0;
    const ClientOpener opener = [&](gpu::Backend,
                                    gpu::DeviceSelector) -> gpu::GpuResult<gpu::GpuClient> {
      ++opens;
      if (c.throws) throw std::bad_alloc();
      return gpu::fault(gpu::GpuFault::Kind::OutOfMemory, "scripted out of memory");
    };
    const streams::BackendRequest request{Accelerator::Vulkan, Device::cpu(), 16, 16, Depth::Eight};
    auto backend = real_backend_factory_with(opener).build(request, options.to_nlm_params());
    ASSERT_FALSE(backend.has_value());
    EXPECT_EQ(opens, 1);
    EXPECT_EQ(backend.error().message(), c.message);
    if (!c.throws) {
      ASSERT_NE(backend.error().cause(), nullptr);
      EXPECT_EQ(backend.error().cause()->message(), "scripted out of memory");
    }
  }
}

}  // namespace
}  // namespace lumivex::core
