// The process's kernel cache directory for these tests: a fresh directory,
// installed in the runtime configuration on first use and removed at exit.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "lumivex/gpu/config.hpp"

namespace lumivex::test {

inline const std::filesystem::path& kernel_cache_dir() {
  static const std::filesystem::path dir = [] {
    ::setenv("LUMIVEX_VK_VALIDATION", "1", 1);
    auto d =
        std::filesystem::temp_directory_path() / ("lmx-kernel-cache-" + std::to_string(::getpid()));
    std::filesystem::remove_all(d);
    gpu::RuntimeConfig c = gpu::RuntimeConfig::defaults();
    c.kernel_cache_dir = d;
    (void)gpu::install_runtime_config(c);
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(kernel_cache_dir(), ec);
    });
    return d;
  }();
  return dir;
}

}  // namespace lumivex::test
