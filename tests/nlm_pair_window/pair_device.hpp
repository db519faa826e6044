// The Vulkan device the pair-window kernel tests run on, with Vulkan
// validation asked for before the client opens, and small buffer helpers.
//
// Owns: test fixtures only. Depends on: the GPU runtime. Thread safety: the
// tests of one process run on one thread.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "lumivex/gpu/client.hpp"
#include "support/require.hpp"

namespace lumivex::test::pair {

template <class T>
gpu::GpuBuffer upload(gpu::GpuClient& client, const std::vector<T>& values) {
  std::vector<std::byte> bytes(values.size() * sizeof(T));
  if (!bytes.empty()) std::memcpy(bytes.data(), values.data(), bytes.size());
  auto buffer = client.upload_bytes(bytes);
  EXPECT_TRUE(buffer.has_value()) << buffer.error().chain();
  return buffer ? *buffer : gpu::GpuBuffer{};
}

std::vector<float> read_floats(gpu::GpuClient& client, const gpu::GpuBuffer& buffer);

// Each value within abs_tol + rel_tol x |want|.
void expect_near(const std::vector<float>& got, const std::vector<float>& want, float abs_tol,
                 float rel_tol, const std::string& what);
// Bit for bit.
void expect_same(const std::vector<float>& got, const std::vector<float>& want,
                 const std::string& what);

// Skips (fails under CI=true) without a Vulkan device, checks the client is a
// Vulkan one, and that the validation layer reported nothing during the test.
class PairDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  gpu::GpuClient& client() { return *client_; }

 private:
  gpu::GpuClient* client_ = nullptr;
  uint64_t messages_before_ = 0;
};

}  // namespace lumivex::test::pair
