// What the kernel cache keeps about one optimised copy besides its entry, in
// the kernel folder beside it:
//
//   <copy key>.lock    held (flock) by whoever has the copy pending or in
//                      hand. A run that would ask for the copy takes it
//                      without waiting, and asks only when it got it; it
//                      hands the locked file to the helper, whose worker
//                      holds it until it ends, so from the ask to the end of
//                      the work no second run asks. The lock goes with the
//                      last process holding it, however it ends. Never
//                      written, never removed: removing a lock file another
//                      process has open would give two processes "the" lock.
//   <copy key>.failed  why the copy could not be made (the compiler's
//                      refusal, the compile's bound, the worker's processor
//                      time), as text: later runs of this build ask no more
//                      and say so once at debug level. The copy's key names
//                      the compiler, so another build asks afresh.
//
// Owns: those two names and their use. Depends on: cache_dir.hpp, types.hpp;
// POSIX. Thread safety: functions of one folder may be called from any
// thread; PreparedCopyFailure::write is async-signal-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "lumivex/gpu/cache_dir.hpp"
#include "lumivex/gpu/config.hpp"
#include "lumivex/gpu/types.hpp"
#include "lumivex/unique_fd.hpp"

namespace lumivex::gpu::cache {

std::string copy_lock_name(const KernelKey& copy_key);
std::string copy_failure_name(const KernelKey& copy_key);

// The copy's lock, taken without waiting; none when another process has the
// copy pending or in hand, or the lock file cannot be used (an untrusted one
// is told to the observer).
std::optional<UniqueFd> claim_copy(
    const CacheDir& entries, const KernelKey& copy_key,
    const UntrustedCacheObserver& observer = runtime_config().on_untrusted_cache);

// Why an earlier worker could not make the copy, when one recorded it.
std::optional<std::string> copy_failure(
    const CacheDir& entries, const KernelKey& copy_key,
    const UntrustedCacheObserver& observer = runtime_config().on_untrusted_cache);

// Records why the copy could not be made; false when it could not be written.
bool record_copy_failure(const CacheDir& entries, const KernelKey& copy_key, std::string_view why);

// A failure record made ready for a signal handler, which may only make
// async-signal-safe calls: the folder's descriptor, a temporary name and the
// text are fixed here, and write() only creates, writes and renames.
class PreparedCopyFailure {
 public:
  PreparedCopyFailure(const CacheDir& entries, const KernelKey& copy_key, std::string_view why);
  void write() const noexcept;

 private:
  int folder_fd_;
  std::string temporary_;
  std::string name_;
  std::string text_;
};

}  // namespace lumivex::gpu::cache
