// Built into every program of the vulkan label (tests/CMakeLists.txt): after
// the last test, closes the clients that test support keeps for the whole
// program (support/program_end.hpp), waits for every Vulkan device to be
// destroyed, and fails the program with the validation layer's messages when
// it found objects still alive on a device or an instance as it was
// destroyed, or reported anything else during that close.
//
// Why: a Vulkan object our code forgets is found by nothing else. The
// layer's tables still point at it, so LeakSanitizer does not see it; the
// layer names it (one message per object) only when its device is
// destroyed, and a client kept in a static is destroyed at the exit, after
// GoogleTest has finished, where a message fails nothing. A program whose
// clients are per test already meets those messages in its tests' own
// checks; this catches the rest, and the objects of a device closed during a
// test that checks nothing.
//
// A program that opened no device, or without the validation layer (which
// tests turn on with LUMIVEX_VK_VALIDATION=1), has nothing recorded, and
// passes as before.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "lumivex/gpu/vulkan_debug.hpp"
#include "support/program_end.hpp"

namespace lumivex::test {
namespace {

namespace debug = gpu::vulkan_debug;

// A device is destroyed by whoever drops its last reference, which may be a
// runtime thread finishing a compile just after the last client closed.
constexpr auto kDevicesClosedBound = std::chrono::seconds(60);

// The layer's messages for objects a device or an instance still had when
// it was destroyed: "VUID-vkDestroyDevice-device-00378" (or -05137, its
// later number) for each object of a device, and likewise for an instance.
bool names_live_object(const std::string& message) {
  return message.find("VUID-vkDestroyDevice-device-") != std::string::npos ||
         message.find("VUID-vkDestroyInstance-instance-") != std::string::npos;
}

class LiveVulkanObjects : public ::testing::Environment {
 public:
  void TearDown() override {
    // The record keeps the first few hundred texts: what the tests left in
    // it is read first, and only the messages of the close are kept after.
    std::string alive;
    for (const std::string& m : debug::validation_messages()) {
      if (names_live_object(m)) alive += "\n  " + m;
    }
    debug::clear_validation_messages();

    run_program_end_releases();
    const auto deadline = std::chrono::steady_clock::now() + kDevicesClosedBound;
    while (debug::open_device_count() != 0 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const size_t still_open = debug::open_device_count();
    EXPECT_EQ(still_open, 0u) << "Vulkan devices still open " << kDevicesClosedBound.count()
                              << " s after the program's last test and its shared clients: "
                                 "the objects left on them are never counted";

    std::string closing;
    for (const std::string& m : debug::validation_messages()) closing += "\n  " + m;
    const uint64_t closing_count = debug::validation_message_count();
    EXPECT_TRUE(alive.empty())
        << "Vulkan objects were still alive when their device was destroyed during the tests:"
        << alive;
    EXPECT_EQ(closing_count, 0u)
        << "the validation layer reported " << closing_count
        << (closing_count == 1 ? " message" : " messages")
        << " as the program's Vulkan devices closed after its last test (objects still alive at "
           "a device's destruction are objects our code forgot):"
        << closing;
  }
};

const auto* const kLiveVulkanObjects = ::testing::AddGlobalTestEnvironment(new LiveVulkanObjects);

}  // namespace
}  // namespace lumivex::test
