// The exit handler's early end keeps its bound whatever else holds on
// (backend/process_exit.hpp): it takes its own lock with the wait's
// deadline, writes its line before anything that may block, and flushes only
// the standard streams no other thread holds, for a bounded while. Each case
// is a child process (lmx_early_end_child) that exits with the handler's
// lock held by a thread waiting for good, with a host's call that never
// returns and the standard output held by another thread, or with more
// buffered output than its pipe takes and no one reading it. The child must
// end with its status and the handler's line within the test's limit; a
// child still running then has hung in its exit. An exit on a thread other
// than the main one while the driver makes its statics ends at once, with a
// line of its own; on the main thread, whose registration runs the handler
// first, it goes on as usual. A wait for the driver's compile registers the
// handler again as it goes, so an exit during it ends the process before a
// static the compile made meanwhile is destroyed beneath it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>

extern char** environ;

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Far longer than the handler's second and a tenth, and than the set-up of
// a child on a loaded machine.
constexpr auto kLimit = 60s;

struct ChildEnd {
  bool ended = false;  // false: still running at the limit, then killed
  int status = 0;      // as waitpid gives it
  std::string out, err;
};

void drain(int fd, std::string& into) {
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) return;
    into.append(buffer, static_cast<size_t>(n));
  }
}

// Runs the child in `mode`; its standard output is read only once it ended
// when `read_out` is false.
ChildEnd run_child(const char* mode, bool read_out) {
  ChildEnd end;
  int out[2], err[2];
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
    end.err = std::string("pipe: ") + std::strerror(errno);
    return end;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
  std::string program = LMX_EARLY_END_CHILD;
  std::string mode_text = mode;
  char* argv[] = {program.data(), mode_text.data(), nullptr};
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  close(err[1]);
  if (spawned != 0) {
    end.err = std::string("cannot start the child: ") + std::strerror(spawned);
    close(out[0]);
    close(err[0]);
    return end;
  }
  fcntl(out[0], F_SETFL, O_NONBLOCK);
  fcntl(err[0], F_SETFL, O_NONBLOCK);
  const auto limit = Clock::now() + kLimit;
  while (Clock::now() < limit) {
    if (waitpid(pid, &end.status, WNOHANG) == pid) {
      end.ended = true;
      break;
    }
    pollfd fds[2] = {{err[0], POLLIN, 0}, {out[0], POLLIN, 0}};
    (void)poll(fds, read_out ? 2 : 1, 10);
    drain(err[0], end.err);
    if (read_out) drain(out[0], end.out);
  }
  if (!end.ended) {
    kill(pid, SIGKILL);
    waitpid(pid, &end.status, 0);
  }
  drain(err[0], end.err);
  drain(out[0], end.out);
  close(out[0]);
  close(err[0]);
  return end;
}

// ThreadSanitizer's own _exit flushes the standard output, waiting for its
// lock (tsan_interceptors_posix.cpp, OnExit): with the output held by
// another thread, or by a flush blocked on a full pipe, that hangs the
// child whatever the handler does. Those cases run in the plain build only.
#if defined(__SANITIZE_THREAD__)
constexpr bool kExitFlushesItself = true;
#else
constexpr bool kExitFlushesItself = false;
#endif

TEST(EarlyEnd, KeepsItsBoundWhateverElseHoldsOn) {
  struct Case {
    const char* mode;
    bool read_out;
    int status;
    const char* left;     // what the line says was still running
    bool output_flushed;  // the child's buffered "exiting" reached its output
    bool output_held;     // the standard output stays locked by another thread
  };
  for (const Case& c : {
           Case{"held-lock", true, 7, "a lock of its own was still held", true, false},
           Case{"stdout-held", true, 9, "1 of the host's calls into it was still running", false,
                true},
           Case{"full-pipe", false, 11, "1 of the host's calls into it was still running", true,
                true},
       }) {
    SCOPED_TRACE(c.mode);
    if (c.output_held && kExitFlushesItself) continue;
    const ChildEnd end = run_child(c.mode, c.read_out);
    ASSERT_TRUE(end.ended) << "the exit hung:\n" << end.err;
    ASSERT_TRUE(WIFEXITED(end.status)) << "ended by signal " << WTERMSIG(end.status) << ":\n"
                                       << end.err;
    EXPECT_EQ(WEXITSTATUS(end.status), c.status) << end.err;
    EXPECT_NE(end.err.find(std::string("lumivex: ") + c.left + " 1000 ms after the exit began"),
              std::string::npos)
        << end.err;
    EXPECT_NE(end.err.find("ending the process now with status " + std::to_string(c.status)),
              std::string::npos)
        << end.err;
    if (c.output_flushed) {
      EXPECT_TRUE(end.out.starts_with("exiting\n")) << end.out.substr(0, 64);
    }
  }
}

TEST(EarlyEnd, AnExitOnAnotherThreadWhileTheDriverSetsUpEndsAtOnce) {
  const ChildEnd other = run_child("setting-up", true);
  ASSERT_TRUE(other.ended) << "the exit hung:\n" << other.err;
  ASSERT_TRUE(WIFEXITED(other.status)) << "ended by signal " << WTERMSIG(other.status);
  EXPECT_EQ(WEXITSTATUS(other.status), 5) << other.err;
  EXPECT_NE(other.err.find("lumivex: the exit began while the GPU driver was setting itself up"),
            std::string::npos)
      << other.err;
  EXPECT_NE(other.err.find("ending the process now with status 5"), std::string::npos) << other.err;

  const ChildEnd main = run_child("setting-up-main", true);
  ASSERT_TRUE(main.ended) << "the exit hung:\n" << main.err;
  ASSERT_TRUE(WIFEXITED(main.status)) << "ended by signal " << WTERMSIG(main.status);
  EXPECT_EQ(WEXITSTATUS(main.status), 5) << main.err;
  EXPECT_EQ(main.err.find("lumivex:"), std::string::npos) << main.err;
  EXPECT_TRUE(main.out.starts_with("exiting\n")) << "the exit went on, flushing the output";
}

TEST(EarlyEnd, AnExitDuringThePrimingEndsBeforeTheCompilesStaticsAreDestroyed) {
  const ChildEnd end = run_child("priming", true);
  ASSERT_TRUE(end.ended) << "the exit hung:\n" << end.err;
  ASSERT_TRUE(WIFEXITED(end.status)) << "ended by signal " << WTERMSIG(end.status);
  EXPECT_EQ(end.err.find("destroyed beneath the compile"), std::string::npos) << end.err;
  EXPECT_EQ(WEXITSTATUS(end.status), 5) << end.err;
  EXPECT_NE(end.err.find("lumivex: the exit began while the GPU driver was setting itself up"),
            std::string::npos)
      << end.err;
}

}  // namespace
