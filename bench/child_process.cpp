/*
 * Runs the program again through a pipe, fork and exec, and collects what it prints. The parent
 * drains the pipe before it waits, so a child with much output cannot block on a full pipe.
 */
#include "child_process.hpp"

#include <sys/wait.h>
#include <unistd.h>

namespace lumivex::bench {

ChildOutput run_child_process(const char* self, const std::vector<std::string>& args,
                              const std::map<std::string, std::string>& env) {
  int fds[2];
  if (pipe(fds) != 0) return {.out = "no pipe for the child", .exited_ok = false};
  const pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    return {.out = "no child process", .exited_ok = false};
  }
  if (pid == 0) {
    dup2(fds[1], STDOUT_FILENO);
    close(fds[0]);
    close(fds[1]);
    for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
    std::vector<char*> argv{const_cast<char*>(self)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(self, argv.data());
    // Reached only when execv fails; _exit skips flushing stdio buffers copied from the parent,
    // and 127 makes exited_ok false.
    _exit(127);
  }
  // While the parent holds a write end, read would never see end of file.
  close(fds[1]);
  ChildOutput child;
  char buf[256];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) child.out.append(buf, size_t(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  while (!child.out.empty() && child.out.back() == '\n') child.out.pop_back();
  child.exited_ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return child;
}

}  // namespace lumivex::bench
