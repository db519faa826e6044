// Frames that fail on several of the host's threads at once each have their
// error's kernel names taken out (without_kernel_names) at the same time. A
// program of its own, so that these are the first texts it reads with a
// regular expression: libstdc++ fills the process's cache of narrowed
// characters on that first read, which ThreadSanitizer (scripts/test
// --sanitize thread) reports as a race unless the reads take turns.
#include <gtest/gtest.h>

#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "creation_errors.hpp"

namespace lumivex::vs {
namespace {

TEST(KernelNamesOnThreads, TextsReadAtOnceFromSeveralThreadsLoseTheirKernelNames) {
  constexpr int kThreads = 8;
  std::latch start(kThreads);
  std::vector<std::string> out(kThreads);
  std::vector<std::jthread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      out[i] = without_kernel_names("kernel 'nlm_finish' failed on frame " + std::to_string(i) +
                                    "; collab_fused_n_1 waits");
    });
  }
  threads.clear();
  for (int i = 0; i < kThreads; ++i) {
    EXPECT_EQ(out[i], "a kernel failed on frame " + std::to_string(i) + "; a kernel waits");
  }
}

}  // namespace
}  // namespace lumivex::vs
