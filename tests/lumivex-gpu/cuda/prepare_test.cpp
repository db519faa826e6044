// Preparing CUDA kernels several at a time and in the background: compiled
// for real with NVRTC, loaded into the in-process fake driver.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "backend/backend.hpp"
#include "cuda/client.hpp"
#include "cuda/library.hpp"
#include "lumivex-gpu/cuda/fake_driver.hpp"
#include "lumivex/gpu/client.hpp"
#include "support/require.hpp"

namespace lumivex::gpu {
namespace {

KernelSpec affine(float factor) {
  KernelSpec s;
  s.name = "prep_affine";
  s.group = {64, 1, 1};
  s.buffers = {{"data", ElemType::Float, Access::ReadWrite}};
  s.scalars = {{"n", ScalarType::Uint}};
  s.consts = {{"FACTOR", factor}};
  s.body = R"(
void kernel_main() {
  uint i = gl_GlobalInvocationID.x;
  if (i < n) data[i] = data[i] * FACTOR;
}
)";
  return s;
}

TEST(CudaPrepare, AllAndBackgroundCompileWithNvrtcOncePerKey) {
  if (auto nvrtc = cuda::nvrtc_library(); !nvrtc) {
    LMX_MISSING("NVRTC not available: " + nvrtc.error().chain());
  }
  fake_cuda::reset();
  {
    auto impl = cuda::open_client(fake_cuda::api(), DeviceSelector{});
    ASSERT_TRUE(impl.has_value()) << impl.error().debug();
    GpuClient client = client::wrap_client(std::move(*impl));

    const std::vector<KernelSpec> specs = {affine(2.0f), affine(3.0f), affine(2.0f), affine(4.0f)};
    auto prepared = client.prepare_all(specs);
    ASSERT_TRUE(prepared.has_value()) << prepared.error().debug();
    EXPECT_EQ(client.stats().compiles, 3u);
    EXPECT_EQ(fake_cuda::state().modules, 3);
    EXPECT_EQ((*prepared)[0].get(), (*prepared)[2].get());

    BackgroundKernel background = client.prepare_background(affine(5.0f));
    auto taken = background.take();
    ASSERT_TRUE(taken.has_value()) << taken.error().debug();
    EXPECT_EQ(client.stats().compiles, 4u);
    EXPECT_EQ(fake_cuda::state().modules, 4);
    // The fake driver only loads PTX that has the kernel's entry.
    EXPECT_EQ(taken->spec().name, "prep_affine");
  }
  // The background thread lets go of the device just after it delivered;
  // on a loaded machine that thread may wait seconds for a processor.
  const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (fake_cuda::state().modules != 0 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(fake_cuda::state().modules, 0);
  EXPECT_EQ(fake_cuda::context_depth(), 0);
}

}  // namespace
}  // namespace lumivex::gpu
