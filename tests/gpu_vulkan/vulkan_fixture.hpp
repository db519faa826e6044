// A Vulkan client on the CPU adapter with the validation layer on, and
// helpers to move typed vectors in and out of it.
//
// Every test that uses the fixture checks that the validation layer stayed
// silent and that the client really runs on the device it asked for.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "lumivex/gpu/client.hpp"
#include "support/require.hpp"

namespace lumivex::test {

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
    auto b = client_.upload_bytes(std::as_bytes(std::span(v)));
    EXPECT_TRUE(b.has_value()) << (b ? "" : b.error().debug());
    return b ? *b : gpu::GpuBuffer();
  }
  gpu::GpuBuffer zeros(uint64_t bytes) {
    auto b = client_.alloc_bytes(bytes);
    EXPECT_TRUE(b.has_value()) << (b ? "" : b.error().debug());
    return b ? *b : gpu::GpuBuffer();
  }
  template <class T>
  std::vector<T> read(const gpu::BufferView& view) {
    auto bytes = client_.read_blocking(view);
    EXPECT_TRUE(bytes.has_value()) << (bytes ? "" : bytes.error().debug());
    std::vector<T> out;
    if (!bytes) return out;
    out.resize(bytes->size() / sizeof(T));
    std::memcpy(out.data(), bytes->data(), out.size() * sizeof(T));
    return out;
  }
  template <class T>
  std::vector<T> read(const gpu::GpuBuffer& b) {
    return read<T>(b.whole());
  }
  // Launches and fails the test on a fault.
  void run(const gpu::KernelSpec& spec, gpu::LaunchGrid grid, std::vector<gpu::BufferView> bindings,
           std::vector<gpu::ScalarValue> scalars = {});

  gpu::GpuClient client_;
  bool opened_ = false;
  uint64_t messages_before_ = 0;
};

}  // namespace lumivex::test
