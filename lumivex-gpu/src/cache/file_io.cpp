/*
 * Loops over read and write until a whole buffer has moved, since one call may transfer less than
 * asked. Both functions keep a count of bytes done, which sets the next call's offset and appears
 * in the error message.
 */
#include "cache/file_io.hpp"

#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

namespace lumivex::gpu::cache {
namespace {

std::unexpected<CacheRefusal> failed(std::string message) {
  return std::unexpected(
      CacheRefusal{.kind = CacheRefusal::Kind::Failed, .error = Error(std::move(message))});
}

std::string quoted(const std::filesystem::path& p) { return "\"" + p.string() + "\""; }

// The system's text for an errno value; thread-safe, unlike strerror.
std::string errno_text(int err) { return std::generic_category().message(err); }

std::string progress(size_t done, size_t total) {
  return std::to_string(done) + " of " + std::to_string(total) + " bytes";
}

}  // namespace

CacheResult<void> read_exactly(int fd, std::span<std::byte> out,
                               const std::filesystem::path& path) {
  // Never exceeds the buffer's size; an empty buffer succeeds without a system call.
  size_t done = 0;
  while (done < out.size()) {
    const ssize_t r = ::read(fd, out.data() + done, out.size() - done);
    // An interrupted call that returns -1 moved nothing, so the count stays as it is.
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      return failed("cannot read " + quoted(path) + " after " + progress(done, out.size()) + ": " +
                    errno_text(errno));
    }
    // The request is never for zero bytes here, so zero means end of file: 60 bytes and then zero,
    // out of 100, reports "60 of 100 bytes".
    if (r == 0) {
      return failed(quoted(path) + " ended after " + progress(done, out.size()) +
                    ", it was cut short while it was read");
    }
    done += static_cast<size_t>(r);
  }
  return {};
}

CacheResult<void> write_exactly(int fd, std::span<const std::byte> bytes,
                                const std::filesystem::path& path) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t r = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      return failed("cannot write " + quoted(path) + " after " + progress(done, bytes.size()) +
                    ": " + errno_text(errno));
    }
    // Ends the loop, which could otherwise repeat without progress.
    if (r == 0) {
      return failed("the system took no more of " + quoted(path) + " after " +
                    progress(done, bytes.size()));
    }
    done += static_cast<size_t>(r);
  }
  return {};
}

}  // namespace lumivex::gpu::cache
