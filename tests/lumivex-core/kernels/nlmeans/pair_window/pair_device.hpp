// The Vulkan device the pair-window kernel tests run on: the NL-means tests'
// shared fixture and buffer helpers, under this folder's name.
//
// Owns: PairDeviceTest. Depends on: nlm_support's device fixture. Thread
// safety: the tests of one process run on one thread.
#pragma once

#include "support/device.hpp"

namespace lumivex::test::kernels::nlmeans::pair_window {

using test::expect_near_floats;
using test::expect_same_floats;
using test::read_back;
using test::upload;

// Skips (fails under CI=true) without a Vulkan device, checks the client is a
// Vulkan one, and that the validation layer reported nothing during the test.
class PairDeviceTest : public test::VulkanTest {
 protected:
  PairDeviceTest() : VulkanTest("the Vulkan validation layer reported messages:") {}
};

}  // namespace lumivex::test::kernels::nlmeans::pair_window
