// An NL-means stream on the CUDA back end over a long run, its kernels
// compiled by NVRTC and loaded into the in-process fake driver (launches do
// nothing there, so the frames' contents are not checked): live device
// memory, pinned blocks and events stay constant after the first window, and
// a device fault in the result path poisons the stream.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "backend/backend.hpp"
#include "cuda/client.hpp"
#include "cuda/library.hpp"
#include "facade/backend_factory.hpp"
#include "lumivex-core/streams/nlmeans/steady/steady_support.hpp"
#include "lumivex-gpu/cuda/fake_driver.hpp"
#include "lumivex/core/facade/denoiser.hpp"
#include "support/require.hpp"

namespace lumivex::test::streams::nlmeans::steady {
namespace {

using core::Accelerator;
using core::Denoiser;
using core::Device;

struct Live {
  size_t device_allocs = 0;
  int device_allocs_made = 0;
  int pinned = 0;
  int events = 0;
  int events_created = 0;
  friend bool operator==(const Live&, const Live&) = default;
};

Live live() {
  const auto& s = gpu::fake_cuda::state();
  return Live{s.device_allocs.size(), s.device_allocs_made, s.host_allocs, s.events,
              s.events_created};
}

class SteadyCuda : public ::testing::Test {
 protected:
  void SetUp() override {
    configure_runtime();
    if (auto nvrtc = gpu::cuda::nvrtc_library(); !nvrtc) {
      LMX_MISSING("NVRTC not available: " + nvrtc.error().chain());
    }
    gpu::fake_cuda::reset();
    gpu::fake_cuda::state().event_latency = 2;  // the device runs a little behind
  }
  core::DenoiserResult<Denoiser> create(uint32_t temporal_radius) {
    const core::ClientOpener opener = [](gpu::Backend,
                                         gpu::DeviceSelector s) -> gpu::GpuResult<gpu::GpuClient> {
      auto impl = gpu::cuda::open_client(gpu::fake_cuda::api(), s);
      if (!impl) return std::unexpected(impl.error());
      return gpu::client::wrap_client(std::move(*impl));
    };
    factory_ = core::real_backend_factory_with(opener);
    return Denoiser::create(std::vector<Accelerator>{Accelerator::Cuda}, Device::default_device(),
                            kWidth, kHeight, small_options(temporal_radius), factory_);
  }
  core::BackendFactory factory_;
};

TEST_F(SteadyCuda, AfterTheFirstWindowNothingGrows) {
  for (uint32_t radius : {0u, 1u}) {
    SCOPED_TRACE("temporal radius " + std::to_string(radius));
    {
      auto d = create(radius);
      ASSERT_TRUE(d.has_value()) << d.error().debug();
      ASSERT_EQ(run_frames(*d, 0, 2 * radius + 6), std::nullopt);
      const Live warm = live();
      ASSERT_EQ(run_frames(*d, 2 * radius + 6, 60), std::nullopt);
      EXPECT_EQ(live(), warm) << "device " << warm.device_allocs << " -> " << live().device_allocs
                              << ", made " << warm.device_allocs_made << " -> "
                              << live().device_allocs_made << ", pinned " << warm.pinned << " -> "
                              << live().pinned << ", events created " << warm.events_created
                              << " -> " << live().events_created;
      EXPECT_EQ(gpu::fake_cuda::state().retained_contexts, 1);
    }
    factory_ = {};  // lets go of a probed client it may hold
    EXPECT_TRUE(gpu::fake_cuda::state().device_allocs.empty());
    EXPECT_EQ(gpu::fake_cuda::state().host_allocs, 0);
    EXPECT_EQ(gpu::fake_cuda::state().retained_contexts, 0);
  }
}

TEST_F(SteadyCuda, ADeviceFaultInTheResultPathPoisonsTheStream) {
  auto d = create(1);
  ASSERT_TRUE(d.has_value()) << d.error().debug();
  ASSERT_EQ(run_frames(*d, 0, 6), std::nullopt);
  ASSERT_GT(d->queued(), 0u);
  gpu::fake_cuda::state().fail_call = "cuEventQuery";
  gpu::fake_cuda::state().fail_result = 700;
  auto lost = d->recv_frame();
  ASSERT_FALSE(lost.has_value());
  EXPECT_NE(lost.error().debug().find("CUDA_ERROR_ILLEGAL_ADDRESS"), std::string::npos)
      << lost.error().debug();
  EXPECT_TRUE(d->poisoned());
  auto refused = run_frames(*d, 6, 1);
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(refused->kind(), core::DenoiserError::Kind::Poisoned);
}

}  // namespace
}  // namespace lumivex::test::streams::nlmeans::steady
