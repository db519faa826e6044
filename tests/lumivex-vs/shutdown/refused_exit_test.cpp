// A host that exits right after a refused filter call exits cleanly. Each
// run is a child host (lmx_refused_create: the real core, the plug-in, one
// filter call, then the ordinary exit), so a crash at exit ends only the
// child: before every stream of a filter was checked ahead of the first one
// built, a 4x4 4:2:0 NLMeans built its luma stream, was refused on its 2x2
// chroma planes, and the process died at exit in the driver's compile
// thread. A refusal now touches no device at all: the Vulkan loader is not
// even in the child when the refusal comes. Runs several times per case, with
// the kernel cache and the driver's shader cache off, so compiles, had any
// started, would still be running at the exit.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "lumivex-vs/host_fixture.hpp"
#include "support/require.hpp"

extern char** environ;

namespace lumivex::test::shutdown {
namespace {

using namespace std::chrono_literals;

// A refusal takes milliseconds; minutes stay far from "for ever" on a loaded
// machine.
constexpr auto kChildLimit = 120s;

struct ChildRun {
  bool exited = false;  // else a signal ended it, or the limit did
  int status = 0;       // exit status, or signal number
  bool hung = false;
  std::string out;  // standard output and error, together
};

std::string describe(const ChildRun& r) {
  if (r.hung) return "hung";
  if (!r.exited)
    return "killed by signal " + std::to_string(r.status) + " (" + strsignal(r.status) + ")";
  return "exit status " + std::to_string(r.status);
}

// Runs the child host with the arguments, its output in a file of its own.
ChildRun run_child(const std::vector<std::string>& arguments, const std::string& output) {
  ChildRun r;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  std::vector<std::string> env_text = {"LUMIVEX_COMPILATION_CACHE=off",
                                       "MESA_SHADER_CACHE_DISABLE=true"};
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view v = *e;
    if (!v.starts_with("LUMIVEX_COMPILATION_CACHE=") &&
        !v.starts_with("MESA_SHADER_CACHE_DISABLE=")) {
      env_text.emplace_back(v);
    }
  }
  std::vector<char*> env;
  for (std::string& e : env_text) env.push_back(e.data());
  env.push_back(nullptr);
  std::vector<std::string> argv_text = {LMX_REFUSED_CREATE};
  argv_text.insert(argv_text.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    r.out = std::string("cannot start the child: ") + std::strerror(spawned);
    return r;
  }
  const auto deadline = std::chrono::steady_clock::now() + kChildLimit;
  int status = 0;
  for (;;) {
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (done < 0 || std::chrono::steady_clock::now() > deadline) {
      r.hung = true;
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(5ms);
  }
  std::ifstream in(output);
  r.out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (r.hung) return r;
  r.exited = WIFEXITED(status);
  r.status = r.exited ? WEXITSTATUS(status) : WTERMSIG(status);
  return r;
}

struct Case {
  const char* filter;
  int ss_w, ss_h, width, height;
  const char* refusal;  // a part of the host's message
  int runs;
};

class RefusedExit : public CoreTest {};

TEST_F(RefusedExit, AHostExitsCleanlyRightAfterARefusedFilter) {
  const std::string output = ::testing::TempDir() + "lmx_refused_create.out";
  // Chroma planes below 3x3 (NLMeans), or below NL4D's own 8x8.
  const Case cases[] = {
      {"NLMeans", 1, 1, 4, 4,
       "the chroma planes of this 4x4 4:2:0 clip are 2x2: frame dimensions 2x2 are below the "
       "supported minimum of 3x3",
       20},
      {"NLMeans", 1, 1, 4, 6, "the chroma planes of this 4x6 4:2:0 clip are 2x3", 3},
      {"NLMeans", 1, 1, 6, 4, "the chroma planes of this 6x4 4:2:0 clip are 3x2", 3},
      {"NLMeans", 1, 1, 16, 4, "the chroma planes of this 16x4 4:2:0 clip are 8x2", 3},
      {"NLMeans", 1, 0, 4, 4, "the chroma planes of this 4x4 4:2:2 clip are 2x4", 3},
      {"NLMeans", 1, 0, 4, 8, "the chroma planes of this 4x8 4:2:2 clip are 2x8", 3},
      {"NLMeans", 1, 0, 4, 16, "the chroma planes of this 4x16 4:2:2 clip are 2x16", 3},
      {"NL4D", 1, 1, 16, 8,
       "the chroma planes of this 16x8 4:2:0 clip are 8x4: frame dimensions 8x4 must be at least "
       "8x8",
       3},
      {"NL4D", 1, 1, 2, 2, "frame dimensions 2x2 must be at least 8x8", 3},
  };
  for (const Case& c : cases) {
    for (const bool keep_core : {false, true}) {
      const std::string what = std::string(c.filter) + " " + std::to_string(c.width) + "x" +
                               std::to_string(c.height) + (c.ss_h == 1 ? " 4:2:0" : " 4:2:2") +
                               (keep_core ? ", core kept" : "");
      SCOPED_TRACE(what);
      std::vector<std::string> arguments = {c.filter, std::to_string(c.ss_w),
                                            std::to_string(c.ss_h), std::to_string(c.width),
                                            std::to_string(c.height)};
      if (keep_core) arguments.emplace_back("keep-core");
      for (int i = 0; i < (keep_core ? 1 : c.runs); ++i) {
        const ChildRun r = run_child(arguments, output);
        ASSERT_TRUE(r.exited && r.status == 0) << describe(r) << " in run " << i + 1 << ":\n"
                                               << r.out;
        ASSERT_NE(r.out.find(c.refusal), std::string::npos) << r.out;
        // Refused before any device work: no driver in the process at all.
        EXPECT_NE(r.out.find("vulkan not loaded"), std::string::npos) << r.out;
      }
    }
  }
}

}  // namespace
}  // namespace lumivex::test::shutdown
