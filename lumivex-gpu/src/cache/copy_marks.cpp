/*
 * Keeps an optimised copy's lock and failure record as files named after its key. The claim is an
 * flock on an open file, so it lasts as long as the returned descriptor or a duplicate stays open.
 * A failure can be recorded directly, or prepared ahead so that writing it takes system calls
 * alone.
 */
#include "cache/copy_marks.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <span>

#include "cache/temp_names.hpp"

namespace lumivex::gpu::cache {
namespace {

// A reason is a line or a few of the compiler's words; more is cut.
constexpr size_t kMaxReasonBytes = 4096;

}  // namespace

std::string copy_lock_name(const KernelKey& copy_key) { return copy_key.hex() + ".lock"; }
std::string copy_failure_name(const KernelKey& copy_key) { return copy_key.hex() + ".failed"; }

std::optional<UniqueFd> claim_copy(const CacheDir& entries, const KernelKey& copy_key,
                                   const UntrustedCacheObserver& observer) {
  auto lock = entries.open_file(copy_lock_name(copy_key));
  if (!lock) {
    report_untrusted(lock.error(), observer);
    return std::nullopt;
  }
  // Only an interrupting signal leads to another try. A lock held elsewhere gives EWOULDBLOCK, and
  // that ends in none like other errors.
  while (::flock(lock->get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno != EINTR) return std::nullopt;
  }
  return std::move(*lock);
}

std::optional<std::string> copy_failure(const CacheDir& entries, const KernelKey& copy_key,
                                        const UntrustedCacheObserver& observer) {
  auto text = entries.read(copy_failure_name(copy_key), kMaxReasonBytes);
  if (!text) {
    report_untrusted(text.error(), observer);
    return std::nullopt;
  }
  return std::string(reinterpret_cast<const char*>(text->data()), text->size());
}

bool record_copy_failure(const CacheDir& entries, const KernelKey& copy_key, std::string_view why) {
  // Cut to the limit copy_failure reads with: a record of 5000 bytes would be refused there, so
  // 4096 are kept.
  const std::string_view text = why.substr(0, kMaxReasonBytes);
  return entries
      .write(copy_failure_name(copy_key), std::as_bytes(std::span(text.data(), text.size())))
      .has_value();
}

// Keeps the descriptor's number and not a duplicate, so the folder must stay open until write()
// has run.
PreparedCopyFailure::PreparedCopyFailure(const CacheDir& entries, const KernelKey& copy_key,
                                         std::string_view why)
    : folder_fd_(entries.fd()),
      temporary_(temporary_name(copy_failure_name(copy_key))),
      name_(copy_failure_name(copy_key)),
      text_(why.substr(0, kMaxReasonBytes)) {}

void PreparedCopyFailure::write() const noexcept {
  const int fd = ::openat(folder_fd_, temporary_.c_str(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return;
  size_t done = 0;
  bool whole = true;
  while (done < text_.size()) {
    const ssize_t n = ::write(fd, text_.data() + done, text_.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      whole = false;
      break;
    }
    // A write may take fewer bytes than asked: with 60 of 100 taken, the next round offers the
    // remaining 40.
    done += static_cast<size_t>(n);
  }
  ::close(fd);
  // Renamed only when whole, so a reader never finds a cut-off reason under the final name.
  if (!whole || ::renameat(folder_fd_, temporary_.c_str(), folder_fd_, name_.c_str()) != 0) {
    ::unlinkat(folder_fd_, temporary_.c_str(), 0);
  }
}

}  // namespace lumivex::gpu::cache
