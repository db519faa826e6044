// A Vulkan object our code forgets fails the program whose device it was on:
// the check every program of the vulkan label ends with
// (support/live_vulkan_objects.cpp) closes the program's shared client after
// its last test and lists what the validation layer finds still alive as the
// device is destroyed. The child (lmx_forgotten_object) forgets one buffer
// on that device, or nothing; its test passes either way, so only the check
// can fail it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "support/require.hpp"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// Opening the device compiles; minutes on a loaded machine.
constexpr auto kChildLimit = std::chrono::seconds(300);

struct ChildEnd {
  int status = -1;  // as waitpid gives it; -1 when it never ended
  std::string out;  // its standard output and error
};

// Runs the child with LMX_FORGET=`forget` (none when empty) and reads what it
// says until it ends, at most kChildLimit; a child past it is killed.
ChildEnd run_child(const std::string& forget) {
  ChildEnd end;
  int pipe_ends[2];
  if (pipe2(pipe_ends, O_CLOEXEC) != 0) {
    end.out = std::string("pipe: ") + std::strerror(errno);
    return end;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], STDERR_FILENO);
  std::vector<std::string> env_text;
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::strncmp(*e, "LMX_FORGET=", 11) != 0) env_text.emplace_back(*e);
  }
  if (!forget.empty()) env_text.push_back("LMX_FORGET=" + forget);
  std::vector<char*> env;
  for (std::string& e : env_text) env.push_back(e.data());
  env.push_back(nullptr);
  std::string program = LMX_FORGOTTEN_OBJECT;
  char* argv[] = {program.data(), nullptr};
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, env.data());
  posix_spawn_file_actions_destroy(&actions);
  close(pipe_ends[1]);
  if (spawned != 0) {
    close(pipe_ends[0]);
    end.out = "posix_spawn: " + std::string(std::strerror(spawned));
    return end;
  }
  const auto limit = Clock::now() + kChildLimit;
  char chunk[4096];
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(limit - Clock::now()).count();
    if (left <= 0) {
      kill(pid, SIGKILL);
      end.out += "\n(killed after " + std::to_string(kChildLimit.count()) + " s)";
      break;
    }
    pollfd p{.fd = pipe_ends[0], .events = POLLIN, .revents = 0};
    if (poll(&p, 1, static_cast<int>(std::min<long long>(left, 1000))) <= 0) continue;
    const ssize_t n = read(pipe_ends[0], chunk, sizeof chunk);
    if (n <= 0) break;
    end.out.append(chunk, static_cast<size_t>(n));
  }
  close(pipe_ends[0]);
  int status = 0;
  if (waitpid(pid, &status, 0) == pid) end.status = status;
  return end;
}

bool exited_with(const ChildEnd& end, int code) {
  return end.status != -1 && WIFEXITED(end.status) && WEXITSTATUS(end.status) == code;
}

// Ended by itself with a failure status (GoogleTest's for a failed program).
bool failed(const ChildEnd& end) {
  return end.status != -1 && WIFEXITED(end.status) && WEXITSTATUS(end.status) != 0;
}

TEST(LiveVulkanObjects, AForgottenBufferFailsItsProgramAndNothingForgottenPasses) {
  const ChildEnd clean = run_child("");
  if (clean.out.find("[  SKIPPED ]") != std::string::npos) {
    LMX_MISSING("the child opened no Vulkan device:\n" + clean.out);
  }
  EXPECT_TRUE(exited_with(clean, 0)) << clean.out;
  EXPECT_EQ(clean.out.find("VUID-"), std::string::npos) << clean.out;

  const ChildEnd forgot = run_child("buffer");
  EXPECT_TRUE(failed(forgot)) << forgot.out;
  // The child's test itself passed: the failure is the check's.
  EXPECT_NE(forgot.out.find("[       OK ] ForgottenObject.OnTheSharedClientsDevice"),
            std::string::npos)
      << forgot.out;
  // One message, for the one object, naming its type.
  const std::string id = "error: VUID-vkDestroyDevice-device-";
  const size_t at = forgot.out.find(id);
  ASSERT_NE(at, std::string::npos) << forgot.out;
  EXPECT_EQ(forgot.out.find(id, at + 1), std::string::npos) << forgot.out;
  EXPECT_NE(forgot.out.find("VkBuffer", at), std::string::npos) << forgot.out;
  EXPECT_NE(forgot.out.find("the validation layer reported 1 message as the program's Vulkan "
                            "devices closed after its last test"),
            std::string::npos)
      << forgot.out;
}

}  // namespace
