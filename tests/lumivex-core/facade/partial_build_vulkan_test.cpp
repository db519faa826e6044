// A filter refused after one of its streams was built leaves nothing of that
// stream compiling: the stream waits, as it goes, for the compiles it set
// going in the driver (the CPU adapter compiles each pipeline on its queue
// after the stream's creation has returned), even though the device stays
// open for others.
#include <gtest/gtest.h>

#include <memory>

#include "facade/backend_factory.hpp"
#include "lumivex/core/planar/planar.hpp"
#include "lumivex/gpu/client.hpp"
#include "support/require.hpp"

namespace lumivex::core {
namespace {

TEST(PartialBuild, ARefusedSecondStreamLeavesNothingOfTheFirstCompiling) {
  // A client on the device outlives the filter, as another filter's would:
  // the device stays open, and a compile left running would run on.
  auto witness = gpu::GpuClient::open(gpu::Backend::Vulkan, {gpu::DeviceSelector::Kind::Cpu, 0});
  if (!witness) LMX_MISSING("no Vulkan CPU device (Mesa lavapipe) on this machine");

  const FrameLayout layout{64, 48, Subsampling::Yuv420, Depth::Eight};
  // The luma stream is built for real; the device then refuses the chroma
  // stream, as a device without room for its buffers would.
  // A factory of the test's own: its probe's client, which waits in the
  // factory for a stream that is refused here, goes with it rather than
  // holding the device open for the rest of the program.
  const BackendFactory real = real_backend_factory_with(
      [](gpu::Backend b, gpu::DeviceSelector s) { return gpu::GpuClient::open(b, s); });
  const BackendFactory refusing{
      real.choose_accelerator,
      [&](const streams::BackendRequest& request,
          const streams::BackendParams& params) -> Result<std::unique_ptr<Backend>> {
        if (request.width != layout.width) return fail("the device refuses the chroma stream");
        return real.build(request, params);
      }};
  PlaneOptions options;
  options.accelerators = {Accelerator::Vulkan};
  options.device = Device::cpu();
  options.intent = ChannelIntent::LumaChroma;
  options.mode = DenoisingMode::temporal(1);

  auto planar = PlanarDenoiser::create(options, layout, refusing);
  ASSERT_FALSE(planar.has_value());
  ASSERT_EQ(planar.error().message(),
            "the chroma planes of this 64x48 4:2:0 clip are 32x24: the device refuses the chroma "
            "stream");
  EXPECT_FALSE(witness->compiles_running());
}

}  // namespace
}  // namespace lumivex::core
