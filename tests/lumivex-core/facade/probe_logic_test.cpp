// The probe's bookkeeping with scripted runtime openers: a runtime that does
// not start is reported once per accelerator and process, at INFO (the next
// accelerator usually serves), one that starts but cannot
// serve the device is logged at DEBUG, and an exception from the runtime never
// escapes. Its own process: the list of failed accelerators lasts for it.
#include <gtest/gtest.h>

#include <stdexcept>

#include "log_capture.hpp"
#include "setup/probe.hpp"

namespace lumivex::core {
namespace {

const std::string kTarget(kProbeTarget);
const gpu::DeviceSelector kDefault{};

std::string did_not_start(const char* name) {
  return std::string("the ") + name +
         " backend is enabled but did not start, its driver libraries are probably missing";
}

ClientOpener failing(gpu::GpuFault::Kind kind, int* calls) {
  return [kind, calls](gpu::Backend, gpu::DeviceSelector) -> gpu::GpuResult<gpu::GpuClient> {
    ++*calls;
    return gpu::fault(kind, "scripted open failure");
  };
}

TEST(ProbeLogic, FailuresBecomeNotAvailableWithTheirLogEvents) {
  auto& logs = test::facade::recorded_logs();
  logs.clear();
  int calls = 0;

  // A runtime that started but has no such device: DEBUG only, and it does
  // not count as failed to start.
  EXPECT_FALSE(
      open_client(Accelerator::Vulkan, kDefault, failing(gpu::GpuFault::Kind::NoDevice, &calls)));
  EXPECT_EQ(logs.count(spdlog::level::debug, kTarget, "could not use the vulkan runtime err="), 1u);
  EXPECT_EQ(logs.count(spdlog::level::info, kTarget, ""), 0u);
  EXPECT_TRUE(failed_accelerators().empty());

  // A missing driver: one INFO line per accelerator and process, however
  // often it is probed again, and nothing at WARN.
  for (int i = 0; i < 3; ++i) {
    EXPECT_FALSE(open_client(Accelerator::Cuda, kDefault,
                             failing(gpu::GpuFault::Kind::DriverMissing, &calls)));
  }
  EXPECT_EQ(logs.count(spdlog::level::info, kTarget, did_not_start("cuda")), 1u);
  EXPECT_EQ(logs.count(spdlog::level::warn, kTarget, ""), 0u);
  EXPECT_EQ(failed_accelerators(), (std::vector{Accelerator::Cuda}));

  // An exception from the runtime counts as not started, with its text at
  // DEBUG; it never escapes.
  const ClientOpener throwing = [&](gpu::Backend,
                                    gpu::DeviceSelector) -> gpu::GpuResult<gpu::GpuClient> {
    ++calls;
    throw std::runtime_error("loader exploded");
  };
  for (int i = 0; i < 2; ++i) EXPECT_FALSE(open_client(Accelerator::Vulkan, kDefault, throwing));
  EXPECT_EQ(logs.count(spdlog::level::debug, kTarget, "loader exploded"), 2u);
  EXPECT_EQ(logs.count(spdlog::level::info, kTarget, did_not_start("vulkan")), 1u);
  EXPECT_EQ(failed_accelerators(), (std::vector{Accelerator::Cuda, Accelerator::Vulkan}));

  // Every call probed again; the list only silences the repeated report.
  EXPECT_EQ(calls, 6);
}

TEST(ProbeLogic, QuietPanicsPassesValuesThrough) {
  EXPECT_EQ(quiet_panics([] { return 7; }), 7);
  EXPECT_EQ(quiet_panics([]() -> int { throw 1; }), std::nullopt);
}

}  // namespace
}  // namespace lumivex::core
