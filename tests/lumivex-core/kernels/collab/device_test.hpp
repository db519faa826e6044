// The fixture of the collaborative device-function tests: the shared Vulkan
// device, zeroed buffers, and one launch of a test kernel over whole
// buffers that fails the test on a fault.
//
// Owns: CollabDeviceTest. Depends on: nlm_support's Vulkan fixture. Thread
// safety: the tests of one process run on one thread.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "support/device.hpp"

namespace lumivex::test::kernels::collab {

class CollabDeviceTest : public test::VulkanTest {
 protected:
  gpu::GpuBuffer zeros(uint64_t bytes) { return test::zeros(client(), bytes); }
  // One launch of `groups` workgroups along x binding each buffer whole.
  void run(const gpu::KernelSpec& spec, uint32_t groups, const std::vector<gpu::GpuBuffer>& buffers,
           const std::vector<gpu::ScalarValue>& scalars = {}) {
    std::vector<gpu::BufferView> views;
    for (const auto& b : buffers) views.push_back(b.whole());
    auto ok = client().launch(spec, {groups, 1, 1}, views, scalars);
    ASSERT_TRUE(ok.has_value()) << ok.error().chain();
  }
};

}  // namespace lumivex::test::kernels::collab
