/*
 * Starts the child with posix_spawn, polls it until it ends or its limit passes, then reads its
 * output back and decodes its wait status. The output goes through a file, so a child that prints
 * a lot cannot block on a full pipe while the parent only polls.
 */
#include "lumivex-vs/shutdown/child_host.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

extern char** environ;

namespace lumivex::test::shutdown {

using namespace std::chrono_literals;

std::string describe(const ChildRun& r) {
  // Tested first, because a hung run leaves exited and status at their defaults.
  if (r.hung) return "hung";
  if (!r.exited)
    return "killed by signal " + std::to_string(r.status) + " (" + strsignal(r.status) + ")";
  return "exit status " + std::to_string(r.status);
}

ChildRun run_child(const std::vector<std::string>& arguments, const std::string& output,
                   int limit_seconds, const std::vector<std::string>& env_extra) {
  ChildRun r;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // Must follow the open: standard error joins the file standard output already points at.
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  // The caller's entries first, then the defaults it did not name, then
  // this process's environment without the names either set.
  std::vector<std::string> env_text = env_extra;
  const auto named = [&](std::string_view entry) {
    // The name keeps its "=", so FOO=1 does not count as setting FOOBAR.
    const std::string_view name = entry.substr(0, entry.find('=') + 1);
    for (const std::string& e : env_text) {
      if (e.starts_with(name)) return true;
    }
    return false;
  };
  for (const char* fallback : {"LUMIVEX_COMPILATION_CACHE=off", "MESA_SHADER_CACHE_DISABLE=true"}) {
    if (!named(fallback)) env_text.emplace_back(fallback);
  }
  for (char** e = environ; *e != nullptr; ++e) {
    if (!named(*e)) env_text.emplace_back(*e);
  }
  std::vector<char*> env;
  // Pointers are taken only once env_text is complete, since growing it could move the strings.
  for (std::string& e : env_text) env.push_back(e.data());
  env.push_back(nullptr);
  std::vector<std::string> argv_text = {LMX_CREATE_AND_EXIT};
  argv_text.insert(argv_text.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    // posix_spawn returns the error number itself, so errno is not consulted.
    r.out = std::string("cannot start the child: ") + std::strerror(spawned);
    return r;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limit_seconds);
  int status = 0;
  for (;;) {
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    // waitpid gives 0 while the child runs; a failed wait counts as hung, like a passed deadline.
    if (done < 0 || std::chrono::steady_clock::now() > deadline) {
      r.hung = true;
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(5ms);
  }
  {
    std::ifstream in(output);
    r.out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // What the child printed is the run's now; the file is not left behind.
  std::remove(output.c_str());
  if (r.hung) return r;
  r.exited = WIFEXITED(status);
  // exit(3) gives exited true and status 3; death by SIGTERM gives exited false and status 15.
  r.status = r.exited ? WEXITSTATUS(status) : WTERMSIG(status);
  return r;
}

}  // namespace lumivex::test::shutdown
