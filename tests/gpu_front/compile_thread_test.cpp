// Compilation runs on a thread with the stack it was given, whatever the
// calling thread's stack is.
#include "compile_thread.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

namespace lumivex::gpu::detail {
namespace {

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
    run_with_stack(want, [&] { seen = current_stack_size(); });
    EXPECT_GE(seen, want);
  }
}

}  // namespace
}  // namespace lumivex::gpu::detail
