// Compilation runs on a thread with the stack it was given, whatever the
// calling thread's stack is; a thread that cannot start is an error, and
// the work never runs on the caller's thread instead.
#include "compile_thread.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <future>
#include <new>
#include <stdexcept>

namespace lumivex::gpu::detail {
namespace {

// No machine maps a stack this large.
constexpr size_t kImpossibleStack = size_t{1} << 60;

size_t current_stack_size() {
  pthread_attr_t attr;
  size_t size = 0;
  if (pthread_getattr_np(pthread_self(), &attr) == 0) {
    pthread_attr_getstacksize(&attr, &size);
    pthread_attr_destroy(&attr);
  }
  return size;
}

TEST(CompileThread, RunsWithTheRequestedStack) {
  for (size_t want : {size_t{16} << 20, size_t{32} << 20}) {
    size_t seen = 0;
    ASSERT_TRUE(run_with_stack(want, [&] { seen = current_stack_size(); }).has_value());
    EXPECT_GE(seen, want);
  }
}

TEST(CompileThread, ParallelWorkersShareTheWork) {
  std::atomic<int> next{0}, done{0};
  std::atomic<int> workers{0};
  ASSERT_TRUE(run_parallel(size_t{1} << 20, 4, [&] {
                ++workers;
                while (next++ < 100) ++done;
              }).has_value());
  EXPECT_EQ(done, 100);
  EXPECT_EQ(workers, 4);
}

TEST(CompileThread, AThreadThatCannotStartIsAnErrorAndNothingRuns) {
  bool ran = false;
  auto one = run_with_stack(kImpossibleStack, [&] { ran = true; });
  ASSERT_FALSE(one.has_value());
  EXPECT_EQ(one.error().kind(), GpuFault::Kind::Compile);
  EXPECT_NE(one.error().message().find("could not start a compile thread"), std::string::npos)
      << one.error().message();
  auto many = run_parallel(kImpossibleStack, 3, [&] { ran = true; });
  EXPECT_FALSE(many.has_value());
  auto detached = start_detached(
      kImpossibleStack, [&] { ran = true; }, [&] { ran = true; });
  EXPECT_FALSE(detached.has_value());
  EXPECT_FALSE(ran);
}

// An exception that escapes the work stays on its thread: the caller gets a
// fault (an allocation failure as OutOfMemory), a detached thread runs its
// fallback, and the process goes on.
TEST(CompileThread, AnExceptionEscapingTheWorkIsAFault) {
  auto one = run_with_stack(size_t{1} << 20, [] { throw std::bad_alloc(); });
  ASSERT_FALSE(one.has_value());
  EXPECT_EQ(one.error().kind(), GpuFault::Kind::OutOfMemory);
  std::atomic<int> workers{0};
  auto many = run_parallel(size_t{1} << 20, 3, [&] {
    if (++workers == 2) throw std::runtime_error("one worker fails");
  });
  ASSERT_FALSE(many.has_value());
  EXPECT_EQ(many.error().kind(), GpuFault::Kind::Compile);
  EXPECT_EQ(workers, 3) << "the other workers still run";

  std::promise<void> fell_back;
  ASSERT_TRUE(start_detached(
                  size_t{1} << 20, [] { throw std::runtime_error("detached work fails"); },
                  [&] { fell_back.set_value(); })
                  .has_value());
  EXPECT_EQ(fell_back.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
}

}  // namespace
}  // namespace lumivex::gpu::detail
