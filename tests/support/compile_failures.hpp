// What the runtime told its observer of failed compiles, in a test process:
// installed with the runtime's defaults as a global test environment, so
// before any test opens a client (which would fix the configuration).
//
// Owns: the environment and the failures it recorded. Depends on: the
// runtime's configuration and GoogleTest. Thread safety: the observer is
// called from compile threads; take() from any thread.
#pragma once

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "lumivex/gpu/config.hpp"

namespace lumivex::test {

class CompileFailureLog : public ::testing::Environment {
 public:
  void SetUp() override {
    gpu::RuntimeConfig config = gpu::RuntimeConfig::defaults();
    config.on_compile_failure = [this](const gpu::CompileFailure& f) {
      std::lock_guard lock(mutex_);
      failures_.push_back(f);
    };
    ASSERT_TRUE(gpu::install_runtime_config(std::move(config)).has_value())
        << "the runtime was configured before the tests started";
  }

  // What was recorded since the last call.
  std::vector<gpu::CompileFailure> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(failures_, {});
  }

 private:
  std::mutex mutex_;
  std::vector<gpu::CompileFailure> failures_;
};

// The process's log, registered with GoogleTest on first use; use it from a
// namespace-scope initialiser so that it is installed before the tests run.
inline CompileFailureLog& compile_failure_log() {
  static CompileFailureLog* const log = [] {
    auto* l = new CompileFailureLog();
    ::testing::AddGlobalTestEnvironment(l);  // GoogleTest owns it
    return l;
  }();
  return *log;
}

}  // namespace lumivex::test
