// An NL4D stream on the CUDA accelerator, its kernels compiled with NVRTC and
// run against the in-process fake driver: it builds with the counted search
// loops, and a collaborative pass whose launch fails is an error of the frame
// that poisons the stream, never a frame handed out as if it had succeeded.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "backend/backend.hpp"
#include "cuda/client.hpp"
#include "cuda/library.hpp"
#include "facade/backend_factory.hpp"
#include "lumivex-gpu/cuda/fake_driver.hpp"
#include "lumivex/core/facade/denoiser.hpp"
#include "support/nl4d_defaults.hpp"
#include "support/require.hpp"

namespace lumivex::core {
namespace {

constexpr uint32_t kWidth = 32;
constexpr uint32_t kHeight = 24;

DenoiserOptions fixed_sigma_luma() {
  // The front end's defaults with a given sigma, a small spatial search,
  // neutral strength factors and no noise map: nothing then depends on what
  // the fake driver's noise readings hold.
  Nl4dOptions o = test::base_nl4d_options();
  o.sigma = 0.02f;
  o.spatial_radius = 2;
  o.noise_map = false;
  o.flat_boost = 1.0f;
  o.chroma_flat_boost = 1.0f;
  o.shadow_soften = 1.0f;
  o.flat_texture_cut = 1.0f;
  DenoiserOptions options;
  options.mode = DenoisingMode::temporal(1);
  options.algorithm = o;
  options.stream_kind = StreamKind::Luma;
  options.output_depth = Depth::Eight;
  return options;
}

TEST(Nl4dCuda, AFailedCollaborativeLaunchPoisonsTheStream) {
  if (auto nvrtc = gpu::cuda::nvrtc_library(); !nvrtc) {
    LMX_MISSING("NVRTC not available: " + nvrtc.error().chain());
  }
  gpu::fake_cuda::reset();
  const BackendFactory factory = real_backend_factory_with(
      [](gpu::Backend backend, gpu::DeviceSelector selector) -> gpu::GpuResult<gpu::GpuClient> {
        if (backend != gpu::Backend::Cuda) {
          return gpu::fault(gpu::GpuFault::Kind::NoDevice, "only the fake CUDA device");
        }
        auto impl = gpu::cuda::open_client(gpu::fake_cuda::api(), selector);
        if (!impl) return std::unexpected(impl.error());
        return gpu::client::wrap_client(std::move(*impl));
      });
  const Accelerator cuda[] = {Accelerator::Cuda};
  auto denoiser = Denoiser::create(cuda, Device::default_device(), kWidth, kHeight,
                                   fixed_sigma_luma(), factory);
  ASSERT_TRUE(denoiser) << denoiser.error().debug();
  EXPECT_EQ(denoiser->accelerator(), Accelerator::Cuda);
  // The stream compiled its collaborative kernel in the counted-loop form.
  EXPECT_GT(gpu::fake_cuda::state().modules, 0);

  const std::vector<uint8_t> plane(size_t{kWidth} * kHeight, 100);
  const PlaneView view(plane);
  ASSERT_TRUE(denoiser->push_frame_wire({&view, 1}, Depth::Eight));
  ASSERT_TRUE(denoiser->push_frame_wire({&view, 1}, Depth::Eight));
  // The push that fills the window runs the first passes: the launch right
  // after the first pass has cleared the three accumulator slots,
  // collab_fused's, fails.
  std::vector<std::string> launched;
  gpu::fake_cuda::state().on_launch = [&](const gpu::fake_cuda::Launch& l) {
    launched.push_back(l.function);
    if (std::count(launched.begin(), launched.end(), "collab_zero_accum") == 3) {
      gpu::fake_cuda::state().fail_call = "cuLaunchKernel";
      gpu::fake_cuda::state().fail_result = 700;
    }
  };
  auto pushed = denoiser->push_frame_wire({&view, 1}, Depth::Eight);
  std::optional<DenoiserError> failure;
  if (!pushed) {
    failure = pushed.error();
  } else {
    auto frame = denoiser->recv_frame();
    ASSERT_FALSE(frame) << "a frame came out of a failed pass";
    failure = frame.error();
  }
  ASSERT_TRUE(failure);
  EXPECT_NE(failure->debug().find("collab_fused dispatch failed"), std::string::npos)
      << failure->debug();
  EXPECT_NE(failure->debug().find("CUDA_ERROR_ILLEGAL_ADDRESS"), std::string::npos)
      << failure->debug();
  EXPECT_TRUE(denoiser->poisoned());
  ASSERT_FALSE(launched.empty());
  EXPECT_EQ(launched.back(), "collab_zero_accum");
  EXPECT_EQ(denoiser->push_frame_wire({&view, 1}, Depth::Eight).error().kind(),
            DenoiserError::Kind::Poisoned);
  gpu::fake_cuda::state().on_launch = nullptr;
}

}  // namespace
}  // namespace lumivex::core
