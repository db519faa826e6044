// Compilation runs on a thread with the stack it was given, whatever the
// calling thread's stack is; a thread that cannot start is an error, and
// the work never runs on the caller's thread instead. The caller's wait is
// bounded by progress: a task stuck past the bound is an error naming it,
// and runs on, on what it owns, after the caller has gone.
#include "compile/compile_thread.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <stdexcept>
#include <thread>

namespace lumivex::gpu::compile {
namespace {

using namespace std::chrono_literals;

// No machine maps a stack this large.
constexpr size_t kImpossibleStack = size_t{1} << 60;
// Far beyond what any task here takes, even on a loaded machine.
constexpr std::chrono::milliseconds kBound = std::chrono::minutes(2);

size_t current_stack_size() {
  pthread_attr_t attr;
  size_t size = 0;
  if (pthread_getattr_np(pthread_self(), &attr) == 0) {
    pthread_attr_getstacksize(&attr, &size);
    pthread_attr_destroy(&attr);
  }
  return size;
}

std::vector<CompileTask> tasks_of(std::initializer_list<CompileTask> list) { return list; }

TEST(CompileThread, RunsWithTheRequestedStack) {
  for (size_t want : {size_t{16} << 20, size_t{32} << 20}) {
    size_t seen = 0;
    ASSERT_TRUE(run_with_stack(want, {"kernel probe", [&] { seen = current_stack_size(); }}, kBound)
                    .has_value());
    EXPECT_GE(seen, want);
  }
}

TEST(CompileThread, TasksRunOnAtMostTheThreadsAsked) {
  std::mutex mutex;
  std::set<std::thread::id> threads;
  int done = 0;
  std::vector<CompileTask> tasks;
  for (int i = 0; i < 100; ++i) {
    tasks.push_back({"kernel k" + std::to_string(i), [&] {
                       std::lock_guard lock(mutex);
                       threads.insert(std::this_thread::get_id());
                       ++done;
                     }});
  }
  ASSERT_TRUE(run_tasks(size_t{1} << 20, 4, std::move(tasks), kBound).has_value());
  EXPECT_EQ(done, 100);
  EXPECT_GE(threads.size(), 1u);
  EXPECT_LE(threads.size(), 4u);
  EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u) << "a task ran on the caller";
}

TEST(CompileThread, AThreadThatCannotStartIsAnErrorAndNothingRuns) {
  bool ran = false;
  auto one = run_with_stack(kImpossibleStack, {"kernel one", [&] { ran = true; }}, kBound);
  ASSERT_FALSE(one.has_value());
  EXPECT_EQ(one.error().kind(), GpuFault::Kind::Compile);
  EXPECT_NE(one.error().chain().find("could not start a compile thread"), std::string::npos)
      << one.error().chain();
  EXPECT_NE(one.error().chain().find("kernel one"), std::string::npos) << one.error().chain();
  auto many = run_tasks(
      kImpossibleStack, 3,
      tasks_of({{"kernel a", [&] { ran = true; }}, {"kernel b", [&] { ran = true; }}}), kBound);
  EXPECT_FALSE(many.has_value());
  auto detached = start_detached(
      kImpossibleStack, [&] { ran = true; }, [&] { ran = true; });
  EXPECT_FALSE(detached.has_value());
  EXPECT_FALSE(ran);
}

// An exception that escapes a task stays on its thread: the caller gets a
// fault naming the task (an allocation failure as OutOfMemory), the other
// tasks still run, a detached thread runs its fallback, and the process
// goes on.
TEST(CompileThread, AnExceptionEscapingATaskIsAFaultNamingIt) {
  auto one =
      run_with_stack(size_t{1} << 20, {"kernel greedy", [] { throw std::bad_alloc(); }}, kBound);
  ASSERT_FALSE(one.has_value());
  EXPECT_EQ(one.error().kind(), GpuFault::Kind::OutOfMemory);
  EXPECT_EQ(one.error().chain(), "compiling kernel greedy ran out of host memory");

  std::atomic<int> ran{0};
  auto many = run_tasks(size_t{1} << 20, 2,
                        tasks_of({{"kernel a", [&] { ++ran; }},
                                  {"kernel broken", [] { throw std::runtime_error("fails"); }},
                                  {"kernel c", [&] { ++ran; }}}),
                        kBound);
  ASSERT_FALSE(many.has_value());
  EXPECT_EQ(many.error().kind(), GpuFault::Kind::Compile);
  EXPECT_EQ(many.error().chain(), "compiling kernel broken failed on its compile thread");
  EXPECT_EQ(ran, 2) << "the other tasks still run";

  std::promise<void> fell_back;
  ASSERT_TRUE(start_detached(
                  size_t{1} << 20, [] { throw std::runtime_error("detached work fails"); },
                  [&] { fell_back.set_value(); })
                  .has_value());
  EXPECT_EQ(fell_back.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
}

// Tasks that never finish: the caller hears of them once no task has
// finished for the bound, by name, while the tasks that could finish did.
// Released afterwards, the stuck tasks end on what they own.
TEST(CompileThread, TasksStuckPastTheBoundAreAnErrorNamingThem) {
  struct Gate {
    std::shared_future<void> open;
    std::atomic<int> ended{0};
    std::atomic<int> quick{0};
  };
  std::promise<void> opener;
  auto gate = std::make_shared<Gate>();
  gate->open = opener.get_future().share();
  auto stuck = [gate] {
    gate->open.wait();
    ++gate->ended;
  };
  auto quick = [gate] { ++gate->quick; };
  auto run = run_tasks(size_t{1} << 20, 2,
                       tasks_of({{"kernel stuck_a", stuck},
                                 {"kernel quick", quick},
                                 {"kernel stuck_b", stuck},
                                 {"kernel never_started", quick}}),
                       300ms);
  ASSERT_FALSE(run.has_value());
  EXPECT_EQ(run.error().kind(), GpuFault::Kind::Compile);
  const std::string chain = run.error().chain();
  EXPECT_TRUE(chain ==
                  "compiling kernel stuck_a timed out after 0.3 s; still compiling too: "
                  "kernel stuck_b" ||
              chain ==
                  "compiling kernel stuck_b timed out after 0.3 s; still compiling too: "
                  "kernel stuck_a")
      << chain;
  EXPECT_EQ(gate->quick, 1);

  opener.set_value();
  // The second stuck task may end after the first one's thread took the
  // last quick task: wait for both counts.
  for (int i = 0; i < 3000 && (gate->quick < 2 || gate->ended < 2); ++i) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(gate->ended, 2);
  EXPECT_EQ(gate->quick, 2) << "the threads take the rest once unstuck";
}

// The bound is on progress, not on the whole: tasks that together take
// longer than the bound, each well within it, all run.
TEST(CompileThread, ManyTasksMayTogetherTakeLongerThanTheBound) {
  std::atomic<int> done{0};
  std::vector<CompileTask> tasks;
  for (int i = 0; i < 12; ++i) {
    tasks.push_back({"kernel slow" + std::to_string(i), [&] {
                       std::this_thread::sleep_for(100ms);
                       ++done;
                     }});
  }
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(run_tasks(size_t{1} << 20, 1, std::move(tasks), 1s).has_value());
  EXPECT_EQ(done, 12);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 1s) << "the case needs the tasks to outlast "
                                                             "the bound together";
}

TEST(CompileThread, SecondsAreWholeOrDecimal) {
  EXPECT_EQ(seconds_text(300s), "300 s");
  EXPECT_EQ(seconds_text(250ms), "0.25 s");
  EXPECT_EQ(seconds_text(1500ms), "1.5 s");
}

}  // namespace
}  // namespace lumivex::gpu::compile
