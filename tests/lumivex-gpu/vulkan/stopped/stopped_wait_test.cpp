// A process stopped past the runtime's bounds (a terminal's Ctrl-Z, a
// scheduler's SIGSTOP, a suspended laptop) is not a hung device or a stuck
// compiler: when it goes on, its waits go on too and end well. The child
// (lmx_stopped_child) sets the compile and device bounds to 15 s and stops
// itself inside a wait worth stopping, saying so; the test keeps it stopped
// for 20 s, which a bound read on the wall clock takes for a hang, and the
// child checks that the wait ended with the right result and that the stop
// fell inside it. The child stops itself, from inside the wait, because a
// stop sent from here once the child said it was about to wait came after
// the wait on a loaded machine. That a wait which really outlasts its bound
// still fails is gpu_device_timeout_test's and gpu_compile_bound_test's.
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
#include <thread>
#include <vector>

#include "support/require.hpp"

extern char** environ;

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto kStop = 20s;
// Sizing the waits and compiling take seconds; minutes on a loaded machine.
constexpr auto kChildLimit = 600s;

struct ChildEnd {
  int status = 0;  // as waitpid gives it
  bool in_time = true;
  std::string out;
};

// Waits until the child is stopped (true) or has ended (false, its status
// in `status` as waitpid gives it), at most until `limit` (false, `status`
// untouched).
bool wait_stopped(pid_t pid, Clock::time_point limit, int& status, bool& ended) {
  while (Clock::now() < limit) {
    int got_status = 0;
    const pid_t got = waitpid(pid, &got_status, WUNTRACED | WNOHANG);
    if (got == pid && WIFSTOPPED(got_status)) return true;
    if (got == pid) {
      status = got_status;
      ended = true;
      return false;
    }
    std::this_thread::sleep_for(1ms);
  }
  return false;
}

// Runs the child, keeping it stopped for kStop at each "stop me" line it
// prints.
ChildEnd run_stopped_child() {
  ChildEnd end;
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) {
    end.out = std::string("pipe: ") + std::strerror(errno);
    end.status = -1;
    return end;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDERR_FILENO);
  // The driver's own shader cache off: its compiles stay real, and nothing
  // is written for it.
  std::vector<std::string> env_text = {"MESA_SHADER_CACHE_DISABLE=true"};
  for (char** e = environ; *e != nullptr; ++e) {
    if (!std::string_view(*e).starts_with("MESA_SHADER_CACHE_DISABLE=")) env_text.emplace_back(*e);
  }
  std::vector<char*> env;
  for (std::string& e : env_text) env.push_back(e.data());
  env.push_back(nullptr);
  std::string program = LMX_STOPPED_CHILD;
  std::string stop_ms = std::to_string(std::chrono::milliseconds(kStop).count());
  char* argv[] = {program.data(), stop_ms.data(), nullptr};
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv, env.data());
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  if (spawned != 0) {
    close(out[0]);
    end.out = std::string("cannot start the child: ") + std::strerror(spawned);
    end.status = -1;
    return end;
  }

  const auto limit = Clock::now() + kChildLimit;
  bool ended = false;  // reaped while waiting for a stop
  std::string pending;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(limit - Clock::now());
    if (left <= 0ms) {
      end.in_time = false;
      break;
    }
    pollfd p{out[0], POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(std::min<std::chrono::milliseconds>(left, 1s).count())) <= 0) {
      continue;
    }
    char buffer[4096];
    const ssize_t n = read(out[0], buffer, sizeof buffer);
    if (n <= 0) break;  // the child closed its output: it is ending
    pending.append(buffer, static_cast<size_t>(n));
    for (size_t eol; (eol = pending.find('\n')) != std::string::npos;) {
      const std::string line = pending.substr(0, eol);
      pending.erase(0, eol + 1);
      end.out += line + "\n";
      if (line.starts_with("stop me ")) {
        // The child stops itself right after the line; it stays stopped for
        // kStop from when it is seen stopped.
        if (!wait_stopped(pid, limit, end.status, ended)) {
          end.in_time = ended;
          break;
        }
        std::this_thread::sleep_for(kStop);
        kill(pid, SIGCONT);
      }
    }
  }
  end.out += pending;
  close(out[0]);
  if (!end.in_time) kill(pid, SIGKILL);
  if (!ended) waitpid(pid, &end.status, 0);
  return end;
}

TEST(StoppedWaits, AStopLongerThanTheBoundsIsNotAHangOrAStuckCompile) {
  const ChildEnd end = run_stopped_child();
  ASSERT_TRUE(end.in_time) << "the child ran past its limit:\n" << end.out;
  ASSERT_TRUE(WIFEXITED(end.status))
      << "the child was ended by signal " << WTERMSIG(end.status) << ":\n"
      << end.out;
  if (WEXITSTATUS(end.status) == 2) LMX_MISSING(end.out);
  EXPECT_EQ(WEXITSTATUS(end.status), 0) << end.out;
  EXPECT_NE(end.out.find("stop me compile"), std::string::npos) << end.out;
  EXPECT_NE(end.out.find("stop me device"), std::string::npos) << end.out;
}

}  // namespace
