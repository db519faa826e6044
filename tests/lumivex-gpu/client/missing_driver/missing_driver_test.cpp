// On a machine without the Vulkan loader or NVRTC, opening a client or
// compiling fails with a clear error value: nothing is printed, nothing
// crashes. The libraries are hidden by a preloaded dlopen shim.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "lumivex/gpu/client.hpp"

namespace lumivex::gpu {
namespace {

KernelSpec tiny_spec() {
  KernelSpec s;
  s.name = "hidden_driver_probe";
  s.group = {64, 1, 1};
  s.buffers = {{"data", ElemType::Float, Access::ReadWrite}};
  s.body = "void kernel_main() { data[gl_GlobalInvocationID.x] = 1.0; }";
  return s;
}

class MissingDriver : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* hide = std::getenv("LMX_HIDE_LIBRARIES");
    ASSERT_NE(hide, nullptr) << "run through ctest, which preloads the shim";
  }
};

TEST_F(MissingDriver, OpeningEitherBackEndIsAnErrorValueAndPrintsNothing) {
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  auto vulkan = GpuClient::open(Backend::Vulkan, {});
  auto vulkan_devices = list_devices(Backend::Vulkan);
  auto cuda = GpuClient::open(Backend::Cuda, {});
  const std::string err = testing::internal::GetCapturedStderr();
  const std::string out = testing::internal::GetCapturedStdout();

  ASSERT_FALSE(vulkan.has_value());
  EXPECT_EQ(vulkan.error().kind(), GpuFault::Kind::DriverMissing) << vulkan.error().debug();
  EXPECT_NE(vulkan.error().chain().find("libvulkan.so.1"), std::string::npos)
      << vulkan.error().chain();
  ASSERT_FALSE(vulkan_devices.has_value());
  EXPECT_EQ(vulkan_devices.error().kind(), GpuFault::Kind::DriverMissing);
  ASSERT_FALSE(cuda.has_value());
  EXPECT_EQ(cuda.error().kind(), GpuFault::Kind::DriverMissing) << cuda.error().debug();
  EXPECT_EQ(err, "");
  EXPECT_EQ(out, "");
}

TEST_F(MissingDriver, CompilingForCudaWithoutNvrtcIsAnErrorValue) {
  testing::internal::CaptureStderr();
  auto ptx = compile_offline(Backend::Cuda, tiny_spec());
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_FALSE(ptx.has_value());
  EXPECT_EQ(ptx.error().kind(), GpuFault::Kind::DriverMissing) << ptx.error().debug();
  EXPECT_EQ(err, "");
  // Generating the source needs no library at all.
  EXPECT_TRUE(generate_source(Backend::Cuda, tiny_spec()).has_value());
}

}  // namespace
}  // namespace lumivex::gpu
