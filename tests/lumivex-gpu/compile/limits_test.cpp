// What a device must offer a kernel before it is built, on described
// devices: a kernel with a buffer of 64-bit integers is refused by name
// where the device has no 64-bit buffer atomics, so its caller can build
// the form without them.
#include <gtest/gtest.h>

#include <string>

#include "compile/kernel_build.hpp"

namespace lumivex::test::compile {
namespace {

gpu::KernelSpec words_kernel(gpu::ElemType elem) {
  gpu::KernelSpec spec;
  spec.name = "words";
  spec.group = {.x = 64, .y = 1, .z = 1};
  spec.buffers = {{"values", gpu::ElemType::Int, gpu::Access::ReadWrite},
                  {"words", elem, gpu::Access::ReadWrite}};
  spec.body = "void kernel_main() {}";
  return spec;
}

gpu::DeviceProps device(bool int64_atomics) {
  gpu::DeviceProps p;
  p.name = "described";
  p.max_shared_bytes = 32768;
  p.max_group_threads = 1024;
  p.max_push_constant_bytes = 128;
  p.buffer_int64_atomics = int64_atomics;
  return p;
}

TEST(KernelLimits, SixtyFourBitBuffersNeedTheDevicesSixtyFourBitAtomics) {
  const auto refused =
      gpu::compile::check_limits(device(false), words_kernel(gpu::ElemType::Uint64));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), gpu::GpuFault::Kind::Unsupported);
  EXPECT_EQ(refused.error().message(),
            "kernel words needs 64-bit integers and 64-bit atomic adds on storage buffers, which "
            "device described does not offer");
  EXPECT_TRUE(gpu::compile::check_limits(device(true), words_kernel(gpu::ElemType::Uint64)));
  // Without such a buffer nothing is asked of the device.
  EXPECT_TRUE(gpu::compile::check_limits(device(false), words_kernel(gpu::ElemType::Uint)));
}

}  // namespace
}  // namespace lumivex::test::compile
