// The Vulkan device the NL-means kernel tests run on, and float comparisons,
// shared by the kernel test folders with the buffer helpers of
// support/buffers.hpp. The client is opened once per process with Vulkan validation on
// (LUMIVEX_VK_VALIDATION=1, set before the first open).
//
// Owns: test fixtures only. Depends on: the GPU runtime and GoogleTest; on no
// kernel and no test folder. Thread safety: the tests of one process run on
// one thread.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "lumivex/gpu/client.hpp"
#include "support/buffers.hpp"
#include "support/require.hpp"

// Asserts that a runtime result holds a value, printing the fault otherwise.
#define LMX_ASSERT_OK(expr)                                            \
  do {                                                                 \
    auto lmx_result = (expr);                                          \
    ASSERT_TRUE(lmx_result.has_value()) << lmx_result.error().chain(); \
  } while (0)

namespace lumivex::test {

// The shared Vulkan client, or nullptr with the reason it could not be opened.
gpu::GpuClient* vulkan_client(std::string* reason);

// Every device the machine has, on every back end, each opened once per
// process (Vulkan with validation on), and each back end none of whose
// devices opened, with the reason ("cuda: no driver: ...").
struct MachineDevice {
  std::string label;  // "vulkan 0: llvmpipe (cpu)"
  gpu::GpuClient* client = nullptr;
};
struct MachineDevices {
  std::vector<MachineDevice> opened;
  std::vector<std::string> absent;
  bool has(gpu::Backend backend) const;
  std::string absent_reason(gpu::Backend backend) const;
};
const MachineDevices& machine_devices();

// Validation messages reported so far in this process.
uint64_t validation_messages();

// The shared buffer helpers, under the names this folder's tests use.

// Exact comparison of float vectors, bit for bit (so NaN and -0.0 count).
void expect_same_floats(const std::vector<float>& got, const std::vector<float>& want,
                        const std::string& what);
// Each value within abs_tol + rel_tol x |want|.
void expect_near_floats(const std::vector<float>& got, const std::vector<float>& want,
                        float abs_tol, float rel_tol, const std::string& what);

// Test fixture: skips (fails under CI=true) without a Vulkan device, checks
// the client is really a Vulkan one, and that no validation message appeared
// during the test.
class VulkanTest : public ::testing::Test {
 protected:
  // `validation_heading` opens the failure that lists validation messages.
  explicit VulkanTest(std::string validation_heading = "Vulkan validation reported messages:")
      : validation_heading_(std::move(validation_heading)) {}
  void SetUp() override;
  void TearDown() override;
  gpu::GpuClient& client() { return *client_; }

 private:
  std::string validation_heading_;
  gpu::GpuClient* client_ = nullptr;
  uint64_t messages_before_ = 0;
};

}  // namespace lumivex::test
