// The runtime's process-wide configuration: where compiled kernels are cached,
// how large the stacks of its compile threads are and how long a wait on the
// device may last.
//
// Owns: RuntimeConfig and its one-time installation. Depends on: types.hpp.
// Thread safety: install and current may be called from any thread; the
// configuration is fixed once installed or first used.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>

#include "lumivex/gpu/types.hpp"

namespace lumivex::gpu {

// Told of a cache directory or entry that the runtime passed over because
// someone else could have made it (see cache_dir.hpp). The runtime never
// logs; its owner decides what the user hears. Called from any thread, once
// per refusal.
using UntrustedCacheObserver = std::function<void(const Error&)>;

struct RuntimeConfig {
  // Compiled kernels are stored here and reloaded; none when empty.
  std::optional<std::filesystem::path> kernel_cache_dir;
  // Tuning results (none are kept yet) go here.
  std::optional<std::filesystem::path> tuning_cache_dir;
  // Stack size of the threads that compile kernels; shader compilers recurse
  // deeply on large unrolled kernels.
  size_t compile_thread_stack = 16u * 1024u * 1024u;
  // Empty: refusals pass silently.
  UntrustedCacheObserver on_untrusted_cache;
  // A wait on the device fails when the device finishes none of the work it
  // was given for this long: a hung device becomes an error, not a frozen
  // host. Generous, because a CPU adapter can take minutes over one batch of
  // a large frame.
  std::chrono::milliseconds device_wait_timeout{std::chrono::minutes(5)};

  // The configuration the runtime builds by itself: no disk cache, 16 MiB.
  static RuntimeConfig defaults();
};

// Installs the process-wide configuration. Fails with a Configured fault when
// a configuration was already installed, or fixed by the first client opened.
GpuResult<void> install_runtime_config(RuntimeConfig config);

// The configuration in force; fixes the defaults if none was installed.
const RuntimeConfig& runtime_config();

}  // namespace lumivex::gpu
