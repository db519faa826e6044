#include "lumivex/core/setup/warmup.hpp"

#include <sys/file.h>
#include <xxhash.h>

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

#include "lumivex/core/setup/cache.hpp"
#include "lumivex/core/setup/logging.hpp"

namespace lumivex::core {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kTarget = "lumivex_core::warmup";

struct ClaimedKeys {
  std::mutex mutex;
  std::set<KernelSetKey> keys;  // CLAIMED_KEYS
};

ClaimedKeys& claimed_keys() {
  static ClaimedKeys s;
  return s;
}

// True when the key was not claimed yet and now is.
bool claim_key(KernelSetKey key) {
  ClaimedKeys& c = claimed_keys();
  std::lock_guard lock(c.mutex);
  return c.keys.insert(key).second;
}

// Releases a claimed key on every early return of begin.
class KeyGuard {
 public:
  explicit KeyGuard(KernelSetKey key) : key_(key) {}
  KeyGuard(const KeyGuard&) = delete;
  KeyGuard& operator=(const KeyGuard&) = delete;
  ~KeyGuard() {
    if (armed_) release_key(key_);
  }
  void disarm() { armed_ = false; }

 private:
  KernelSetKey key_;
  bool armed_ = true;
};

std::string stamp_name(KernelSetKey key) { return "warm-" + key.hex() + ".stamp"; }
std::string lock_name(KernelSetKey key) { return "warm-" + key.hex() + ".lock"; }

// Whether the stamp is there. One that someone else could have made counts as
// absent once reported; the lock file then decides.
bool has_stamp(const gpu::CacheDir& dir, KernelSetKey key) {
  auto found = dir.contains(stamp_name(key));
  if (found) return *found;
  if (found.error().kind == gpu::CacheRefusal::Kind::Untrusted) {
    report_untrusted_cache(found.error().error);
  }
  return false;
}

// The system's text for an errno value; thread-safe, unlike strerror.
std::string errno_text(int err) { return std::generic_category().message(err); }

// Seconds with the fraction's trailing zeros dropped: "180.0123s", "3s".
std::string format_elapsed(std::chrono::steady_clock::duration elapsed) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count();
  char buf[48];
  std::snprintf(buf, sizeof buf, "%lld.%09lld", static_cast<long long>(ns / 1'000'000'000),
                static_cast<long long>(ns % 1'000'000'000));
  std::string out = buf;
  while (out.back() == '0') out.pop_back();
  if (out.back() == '.') out.pop_back();
  return out + "s";
}

}  // namespace

std::string KernelSetKey::hex() const {
  char buf[33];
  std::snprintf(buf, sizeof buf, "%016llx%016llx", static_cast<unsigned long long>(high),
                static_cast<unsigned long long>(low));
  return buf;
}

KernelSetKey kernel_key_from_texts(std::string_view plane_options_text,
                                   std::string_view layout_text) {
  std::string text;
  text.reserve(kEngineVersion.size() + plane_options_text.size() + layout_text.size() + 3);
  text += kEngineVersion;
  text += '|';
  text += plane_options_text;
  text += '|';
  text += layout_text;
  // A terminator no UTF-8 text contains, so no text is a prefix of another's
  // hashed bytes.
  text += '\xFF';
  const XXH128_hash_t digest = XXH3_128bits_withSeed(text.data(), text.size(), 0);
  return KernelSetKey{.high = digest.high64, .low = digest.low64};
}

fs::path warmup_lock_path(const fs::path& cache_dir, KernelSetKey key) {
  return cache_dir / lock_name(key);
}

fs::path warmup_stamp_path(const fs::path& cache_dir, KernelSetKey key) {
  return cache_dir / stamp_name(key);
}

void release_key(KernelSetKey key) {
  ClaimedKeys& c = claimed_keys();
  std::lock_guard lock(c.mutex);
  c.keys.erase(key);
}

WarmUp::WarmUp(KernelSetKey key, gpu::CacheDir dir, fs::path stamp, UniqueFd lock)
    : key_(key),
      dir_(std::move(dir)),
      stamp_(std::move(stamp)),
      lock_(std::move(lock)),
      held_(true) {}

WarmUp::WarmUp(WarmUp&& other) noexcept
    : key_(other.key_),
      dir_(std::move(other.dir_)),
      stamp_(std::move(other.stamp_)),
      lock_(std::move(other.lock_)),
      held_(std::exchange(other.held_, false)) {}

WarmUp& WarmUp::operator=(WarmUp&& other) noexcept {
  if (this != &other) {
    release();
    key_ = other.key_;
    dir_ = std::move(other.dir_);
    stamp_ = std::move(other.stamp_);
    lock_ = std::move(other.lock_);
    held_ = std::exchange(other.held_, false);
  }
  return *this;
}

WarmUp::~WarmUp() { release(); }

void WarmUp::release() noexcept {
  if (!held_) return;
  held_ = false;
  // An unlock error is harmless: closing the file below ends the lock anyway.
  (void)::flock(lock_.get(), LOCK_UN);
  try {
    release_key(key_);
  } catch (...) {
    // Locking CLAIMED_KEYS failed; the key stays claimed and later instances
    // of this process simply compile without a warm-up.
  }
  lock_.reset();
}

std::optional<WarmUp> WarmUp::begin(KernelSetKey key) {
  try {
    const auto dir = cache_dir();
    if (!dir) return std::nullopt;
    return begin(key, *dir);
  } catch (...) {
    return std::nullopt;  // copying the path failed to allocate
  }
}

std::optional<WarmUp> WarmUp::begin(KernelSetKey key, const fs::path& cache_dir, WarmUpWait wait) {
  try {
    if (!claim_key(key)) return std::nullopt;
    KeyGuard guard(key);

    const fs::path lock_path = warmup_lock_path(cache_dir, key);
    const auto unqueued = [&](const gpu::CacheRefusal& refusal) {
      if (refusal.kind == gpu::CacheRefusal::Kind::Untrusted) {
        report_untrusted_cache(refusal.error);
        return;
      }
      logging::emit(kTarget, spdlog::level::debug,
                    "cannot open the kernel warm-up lock, compiling unqueued",
                    {{.key = "path", .value = logging::debug_path(lock_path)},
                     {.key = "err", .value = refusal.error.chain()}});
    };
    auto dir = gpu::CacheDir::open(cache_dir);
    if (!dir) {
      unqueued(dir.error());
      return std::nullopt;
    }
    fs::path stamp = warmup_stamp_path(cache_dir, key);
    if (has_stamp(*dir, key)) return std::nullopt;

    auto opened = dir->open_file(lock_name(key));
    if (!opened) {
      unqueued(opened.error());
      return std::nullopt;
    }
    UniqueFd lock = std::move(*opened);

    const auto start = std::chrono::steady_clock::now();
    bool told_wait = false;
    for (;;) {
      if (::flock(lock.get(), LOCK_EX | LOCK_NB) == 0) {
        if (has_stamp(*dir, key)) {
          // Another process finished while this one waited.
          (void)::flock(lock.get(), LOCK_UN);
          return std::nullopt;
        }
        logging::emit(kTarget, spdlog::level::debug, "compiling kernels for a cold cache",
                      {{.key = "stamp", .value = logging::debug_path(stamp)}});
        guard.disarm();
        return WarmUp(key, std::move(*dir), std::move(stamp), std::move(lock));
      }
      const int err = errno;
      if (err == EINTR) continue;
      if (err != EWOULDBLOCK) {
        logging::emit(kTarget, spdlog::level::debug,
                      "cannot take the kernel warm-up lock, compiling unqueued",
                      {{.key = "err", .value = errno_text(err)}});
        return std::nullopt;
      }
      if (!told_wait) {
        // Said once, as the process that compiles says it compiles: a run
        // that waits tens of seconds for another's compile is not stuck.
        told_wait = true;
        logging::tell(kTarget, spdlog::level::info,
                      "another process is compiling these kernels into the kernel cache; waiting "
                      "up to " +
                          format_elapsed(wait.timeout) +
                          " for it instead of compiling them a second time",
                      {{.key = "lock", .value = logging::debug_path(lock_path)}});
      }
      const auto elapsed = std::chrono::steady_clock::now() - start;
      if (elapsed >= wait.timeout) {
        logging::tell(kTarget, spdlog::level::warn,
                      "waited " + format_elapsed(elapsed) +
                          " for another process to compile kernels, compiling for ourselves");
        return std::nullopt;
      }
      std::this_thread::sleep_for(wait.poll);
    }
  } catch (...) {
    // Allocation failed somewhere; compiling without a warm-up is always safe.
    return std::nullopt;
  }
}

void WarmUp::finish(WarmUp warm_up) {
  try {
    auto written = warm_up.dir_.write(stamp_name(warm_up.key_), {});
    if (!written && written.error().kind == gpu::CacheRefusal::Kind::Untrusted) {
      report_untrusted_cache(written.error().error);
    } else if (!written) {
      logging::emit(kTarget, spdlog::level::debug, "cannot write the kernel warm-up stamp",
                    {{.key = "stamp", .value = logging::debug_path(warm_up.stamp_)},
                     {.key = "err", .value = written.error().error.chain()}});
    }
  } catch (...) {
    // Allocation failed; later processes wait once more and compile themselves.
  }
  // warm_up is released when it goes out of scope here.
}

}  // namespace lumivex::core
