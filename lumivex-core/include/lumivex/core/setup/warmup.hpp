// The cross-process warm-up lock: when several processes start with a cold
// kernel cache for the same kernel set, the first compiles while the others
// wait on a lock file in the cache directory; a stamp file written when the
// first process's filter instance has compiled its kernels (at its creation)
// lets every later process skip the protocol.
//
// Files: <cache dir>/warm-<32 hex digits>.lock (only carries an advisory
// lock, never written, never deleted) and .stamp (empty; present once the
// kernel set was compiled into this cache). Both are reached through the open
// cache directory without following links, and a lock or stamp that is not
// this user's own regular file closed to others is not used (reported once
// through report_untrusted_cache); the process then compiles unqueued.
//
// Owns: CLAIMED_KEYS, the keys whose warm-up a WarmUp of this process holds.
// Depends on: cache.hpp (CACHE_DIR, the report), the runtime's cache_dir.hpp,
// logging.hpp and libxxhash; the key of one filter instance's kernels, from
// its plane options, is planar/kernel_key.hpp's.
// Thread safety: every function may be called from any thread. CLAIMED_KEYS
// is locked only for one insertion or removal; the file lock is waited for
// without holding it. A WarmUp is owned by one filter instance.
#pragma once

#include <chrono>
#include <compare>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "lumivex/gpu/cache_dir.hpp"
#include "lumivex/unique_fd.hpp"

namespace lumivex::core {

// The engine's version text, part of every kernel-set key.
inline constexpr std::string_view kEngineVersion = "0.5.0-alpha2";

// The identity of a kernel set: an unsigned 128-bit number.
struct KernelSetKey {
  uint64_t high = 0;
  uint64_t low = 0;
  // 32 lower-case hex digits, zero-padded, high half first.
  std::string hex() const;
  friend auto operator<=>(const KernelSetKey&, const KernelSetKey&) = default;
};

// XXH3-128 (seed 0) of version "|" plane options text "|" layout text,
// followed by one byte 0xFF. The same in every process for the same inputs.
KernelSetKey kernel_key_from_texts(std::string_view plane_options_text,
                                   std::string_view layout_text);

std::filesystem::path warmup_lock_path(const std::filesystem::path& cache_dir, KernelSetKey key);
std::filesystem::path warmup_stamp_path(const std::filesystem::path& cache_dir, KernelSetKey key);

// How long begin waits for another process, and how often it looks again.
struct WarmUpWait {
  std::chrono::milliseconds timeout{180'000};
  std::chrono::milliseconds poll{100};
};

// Held from begin until finish or destruction: the lock file, exclusively
// locked, and the key in CLAIMED_KEYS. Destruction without finish releases
// both and writes no stamp, so the next waiting process compiles itself.
class WarmUp {
 public:
  // No warm-up (nothing) when there is no cache directory, this process
  // already holds the key, the stamp exists, or the lock cannot be had in
  // time; the process then compiles without coordination.
  static std::optional<WarmUp> begin(KernelSetKey key);  // CACHE_DIR, 180 s
  static std::optional<WarmUp> begin(KernelSetKey key, const std::filesystem::path& cache_dir,
                                     WarmUpWait wait = {});

  // Writes the stamp, then releases the warm-up.
  static void finish(WarmUp warm_up);

  WarmUp(WarmUp&& other) noexcept;
  WarmUp& operator=(WarmUp&& other) noexcept;
  WarmUp(const WarmUp&) = delete;
  WarmUp& operator=(const WarmUp&) = delete;
  ~WarmUp();

  KernelSetKey key() const { return key_; }
  const std::filesystem::path& stamp_path() const { return stamp_; }

 private:
  WarmUp(KernelSetKey key, gpu::CacheDir dir, std::filesystem::path stamp, UniqueFd lock);
  void release() noexcept;

  KernelSetKey key_;
  gpu::CacheDir dir_;  // the cache directory, where the stamp goes
  std::filesystem::path stamp_;
  UniqueFd lock_;
  bool held_ = false;
};

// Removes key from CLAIMED_KEYS.
void release_key(KernelSetKey key);

}  // namespace lumivex::core
