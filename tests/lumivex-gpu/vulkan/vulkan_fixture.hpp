// A Vulkan client on the CPU adapter with the validation layer on, and
// support/buffers.hpp's helpers bound to it.
//
// Every test that uses the fixture checks that the validation layer stayed
// silent and that the client really runs on the device it asked for.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "lumivex/gpu/client.hpp"
#include "support/buffers.hpp"
#include "support/require.hpp"

namespace lumivex::test::vulkan {

// Turns validation on for the whole process; call before opening a client.
void enable_validation();
// The validation messages since `from` messages were counted, joined.
std::string validation_report(uint64_t from);

class VulkanTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  template <class T>
  gpu::GpuBuffer upload(const std::vector<T>& v) {
    return test::upload(client_, v);
  }
  gpu::GpuBuffer zeros(uint64_t bytes) { return test::zeros(client_, bytes); }
  template <class T>
  std::vector<T> read(const gpu::BufferView& view) {
    return test::read_back<T>(client_, view);
  }
  template <class T>
  std::vector<T> read(const gpu::GpuBuffer& b) {
    return test::read_back<T>(client_, b);
  }
  // Launches and fails the test on a fault.
  void run(const gpu::KernelSpec& spec, gpu::LaunchGrid grid, std::vector<gpu::BufferView> bindings,
           std::vector<gpu::ScalarValue> scalars = {});

  gpu::GpuClient client_;
  bool opened_ = false;
  uint64_t messages_before_ = 0;
};

}  // namespace lumivex::test::vulkan
