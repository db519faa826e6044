// The count of a device's pipeline makings in flight (PipelineThreads) is
// what finish_compiles and a stream's drop wait on: were it ever lowered
// without having been raised, every later wait would run out its bound and
// fail. So each allocation a start makes on the calling thread is made to
// fail in turn, through this program's own operator new, and after each the
// count must come back to nothing within a bound, as it must after a start
// that succeeded once its thread has ended; while a making runs it counts.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <new>

#include "lumivex/gpu/config.hpp"
#include "vulkan/pipeline_threads.hpp"

namespace {

// Allocations of this thread left before the one that fails; -1: none
// fails. Set back to -1 as the failure is thrown.
thread_local long fail_after = -1;

}  // namespace

void* operator new(std::size_t bytes) {
  if (fail_after == 0) {
    fail_after = -1;
    throw std::bad_alloc();
  }
  if (fail_after > 0) --fail_after;
  if (void* p = std::malloc(bytes == 0 ? 1 : bytes)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace lumivex::gpu::vulkan {
namespace {

using namespace std::chrono_literals;

// Long enough for a thread to start and end on a loaded machine.
constexpr auto kBound = 60s;

TEST(PipelineCount, NoFailingAllocationOfAStartLeavesTheCountWrong) {
  (void)runtime_config();  // made before any allocation is made to fail
  auto threads = std::make_shared<PipelineThreads>();
  bool started_whole = false;
  long failures = 0;
  for (long n = 0; n < 1000 && !started_whole; ++n) {
    SCOPED_TRACE("allocation " + std::to_string(n) + " of the start failing");
    std::function<void()> make = [] {};
    std::function<void()> failed = [] {};
    bool threw = false;
    GpuResult<void> started{};
    fail_after = n;
    try {
      started = threads->start(std::move(make), std::move(failed));
    } catch (const std::bad_alloc&) {
      threw = true;
    }
    const bool failed_one = fail_after == -1;
    fail_after = -1;
    failures += failed_one ? 1 : 0;
    if (!failed_one) {
      // Every allocation of the start was made: it started whole.
      ASSERT_FALSE(threw);
      ASSERT_TRUE(started.has_value()) << started.error().debug();
      started_whole = true;
    }
    backend::WaitBound bound(kBound);
    EXPECT_TRUE(threads->wait(bound));
    EXPECT_FALSE(threads->running());
  }
  EXPECT_TRUE(started_whole) << "a start made more allocations than the sweep tried";
  // The wrapping of the thread's work, its two functions and the thread's
  // own record at least.
  EXPECT_GE(failures, 4);
}

TEST(PipelineCount, AMakingCountsUntilItsThreadLetGo) {
  auto threads = std::make_shared<PipelineThreads>();
  std::mutex mutex;
  std::condition_variable changed;
  bool release = false;
  auto started = threads->start(
      [&] {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return release; });
      },
      [] {});
  ASSERT_TRUE(started.has_value()) << started.error().debug();
  EXPECT_TRUE(threads->running());
  backend::WaitBound short_bound(10ms);
  EXPECT_FALSE(threads->wait(short_bound));
  {
    std::lock_guard lock(mutex);
    release = true;
  }
  changed.notify_all();
  backend::WaitBound bound(kBound);
  EXPECT_TRUE(threads->wait(bound));
  EXPECT_FALSE(threads->running());
}

}  // namespace
}  // namespace lumivex::gpu::vulkan
