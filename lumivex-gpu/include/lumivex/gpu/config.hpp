// The runtime's process-wide configuration: where compiled kernels are cached,
// how large the stacks of its compile threads are, how long a wait on the
// device or on a compile may last, and whom the runtime tells what it does not
// put in its faults.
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
#include <string>

#include "lumivex/gpu/types.hpp"

namespace lumivex::gpu {

// Told of a cache directory or entry that the runtime passed over because
// someone else could have made it (see cache_dir.hpp). The runtime never
// logs; its owner decides what the user hears. Called from any thread, once
// per refusal.
using UntrustedCacheObserver = std::function<void(const Error&)>;

// A kernel that did not compile. The fault says why (the compiler's log, or
// that memory ran out) and names the kernel; the generated source, hundreds
// of lines a script's user cannot act on, comes only here, for a debug log.
struct CompileFailure {
  Backend backend = Backend::Vulkan;
  std::string kernel;  // the description's name
  std::string source;  // the generated source, its lines numbered
  Error reason{""};    // the fault's message and causes
};
// Told, on the compiling thread, of every compile that failed. Several
// compile threads may call it at once.
using CompileFailureObserver = std::function<void(const CompileFailure&)>;

// What the on-disk cache did that costs only time, for its owner's log.
struct CacheNote {
  enum class Kind : uint8_t {
    // An entry that is not what its name promises (cut short, foreign bytes,
    // another kernel's code): passed over, the kernel is built again.
    Damaged,
    // An entry that cannot be stored; `what` names the path and says why.
    WriteFailed,
    // Temporary files of writers that ended before finishing were removed.
    LeftoversRemoved,
  };
  Kind kind = Kind::Damaged;
  Error what{""};
  // The kernel whose entry it is (its description's name); empty for the
  // other files of the cache.
  std::string kernel;
};
// Told, from any thread and as often as it happens, of what the cache did;
// the owner decides how often the user hears of it.
using CacheNoteObserver = std::function<void(const CacheNote&)>;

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
  // Empty: the generated source of a kernel that did not compile is dropped.
  CompileFailureObserver on_compile_failure;
  // Empty: the cache's notes pass silently.
  CacheNoteObserver on_cache_note;
  // A wait on the device fails when the device finishes none of the work it
  // was given for this long: a hung device becomes an error, not a frozen
  // host. Generous, because a CPU adapter can take minutes over one batch of
  // a large frame. Both bounds count only time in which the process could
  // run: a process stopped or a machine suspended meanwhile is not hung.
  std::chrono::milliseconds device_wait_timeout{std::chrono::minutes(5)};
  // Preparing kernels fails, naming the kernels still compiling, when no
  // compile of it finishes for this long: a compiler that is stuck becomes
  // an error, not a host that never gets its filter. The compile threads
  // are left to end on their own. Generous: the largest kernels compile in
  // seconds, and tens of seconds on a loaded machine.
  std::chrono::milliseconds compile_timeout{std::chrono::minutes(5)};
  // A device's opening runs the driver's compiler once, on a small kernel of
  // its own, where that helps the process's exit: on a device whose driver
  // builds machine code inside the process (the CPU adapter) and has what
  // that kernel uses (vulkan/compiler_priming.hpp). False: never; an exit on
  // a thread other than the main one during the first kernels' compiles may
  // then find the compiler's statics destroyed beneath them.
  bool prime_driver_compiler = true;

  // The configuration the runtime builds by itself: no disk cache, 16 MiB.
  static RuntimeConfig defaults();
};

// Installs the process-wide configuration. Fails with a Configured fault when
// a configuration was already installed, or fixed by the first client opened.
GpuResult<void> install_runtime_config(RuntimeConfig config);

// The configuration in force; fixes the defaults if none was installed.
const RuntimeConfig& runtime_config();

}  // namespace lumivex::gpu
