// A cache file's transfer that stops early says what happened: a file that
// ends before its size is a short read, not the error number some earlier
// call left behind; a failed write names the system's error.
#include "cache/file_io.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <string>
#include <system_error>
#include <vector>

namespace lumivex::gpu::cache {
namespace {

struct Pipe {
  int fds[2] = {-1, -1};
  Pipe() { EXPECT_EQ(::pipe(fds), 0); }
  ~Pipe() {
    for (int fd : fds)
      if (fd >= 0) ::close(fd);
  }
  void close_end(int i) {
    ::close(fds[i]);
    fds[i] = -1;
  }
};

TEST(CacheFileIo, AShortReadSaysHowFarItGotNotAStaleError) {
  Pipe p;
  ASSERT_EQ(::write(p.fds[1], "abc", 3), 3);
  p.close_end(1);
  std::vector<std::byte> out(10);
  errno = EACCES;  // left behind by something earlier
  auto r = read_exactly(p.fds[0], out, "entry.bin");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, CacheRefusal::Kind::Failed);
  EXPECT_EQ(r.error().error.message(),
            "\"entry.bin\" ended after 3 of 10 bytes, it was cut short while it was read");
}

TEST(CacheFileIo, WholeTransfersAndAFailedWriteWithItsError) {
  Pipe p;
  const std::vector<std::byte> bytes(100, std::byte{7});
  ASSERT_TRUE(write_exactly(p.fds[1], bytes, "entry.bin").has_value());
  std::vector<std::byte> back(100);
  ASSERT_TRUE(read_exactly(p.fds[0], back, "entry.bin").has_value());
  EXPECT_EQ(back, bytes);

  p.close_end(0);
  const auto previous = std::signal(SIGPIPE, SIG_IGN);
  auto w = write_exactly(p.fds[1], bytes, "entry.bin");
  std::signal(SIGPIPE, previous);
  ASSERT_FALSE(w.has_value());
  EXPECT_EQ(w.error().error.message(), "cannot write \"entry.bin\" after 0 of 100 bytes: " +
                                           std::generic_category().message(EPIPE));
}

}  // namespace
}  // namespace lumivex::gpu::cache
