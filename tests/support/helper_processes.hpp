// Tests that start the kernel cache's copy helpers, whose workers are nobody's
// child: the test process adopts them (a child subreaper), so it can look at
// them, wait for them and end them, and leaves none behind.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace lumivex::test {

// From now on, orphans of this process's descendants become its children.
inline bool adopt_orphans() { return ::prctl(PR_SET_CHILD_SUBREAPER, 1) == 0; }

struct ProcessInfo {
  pid_t pid = 0;
  pid_t parent = 0;
  std::vector<std::string> args;
  int nice = 0;
  pid_t session = 0;
};

// The whole of a small file; empty when it cannot be read (a process's
// files fail to read once it has ended, and streams would throw).
inline std::string read_whole(const std::filesystem::path& p) {
  std::string out;
  const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return out;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

inline std::optional<ProcessInfo> process_info(pid_t pid) {
  const std::filesystem::path proc = "/proc/" + std::to_string(pid);
  const std::string stat = read_whole(proc / "stat");
  const size_t close = stat.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  // After the name: state, parent, group, session, ... the nice value is the
  // seventeenth field.
  std::istringstream fields(stat.substr(close + 1));
  std::vector<std::string> f{std::istream_iterator<std::string>(fields), {}};
  if (f.size() < 17) return std::nullopt;
  ProcessInfo info{.pid = pid,
                   .parent = std::stoi(f[1]),
                   .args = {},
                   .nice = std::stoi(f[16]),
                   .session = std::stoi(f[3])};
  const std::string cmdline = read_whole(proc / "cmdline");
  for (size_t at = 0; at < cmdline.size();) {
    const size_t end = cmdline.find('\0', at);
    info.args.push_back(cmdline.substr(at, end - at));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return info;
}

// Running processes (zombies have no command line) started from one of
// `programs`, as the program or as a script's argument.
inline std::vector<ProcessInfo> processes_of(const std::vector<std::filesystem::path>& programs) {
  std::vector<ProcessInfo> out;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    auto info = process_info(std::stoi(name));
    if (!info) continue;
    for (size_t i = 0; i < info->args.size() && i < 2; ++i) {
      bool match = false;
      for (const auto& p : programs) match = match || info->args[i] == p.string();
      if (match) {
        out.push_back(*info);
        break;
      }
    }
  }
  return out;
}

// Waits up to `bound` for every adopted child to end, reaping them; ends
// the ones still running after it. Call only once the children this test
// waits for itself were waited for. False when some had to be ended.
inline bool end_adopted(std::chrono::seconds bound) {
  const auto until = std::chrono::steady_clock::now() + bound;
  for (;;) {
    const pid_t ended = ::waitpid(-1, nullptr, WNOHANG);
    if (ended > 0) continue;
    if (ended < 0) return true;  // no child left
    if (std::chrono::steady_clock::now() > until) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const auto info = process_info(std::stoi(name));
    if (info && info->parent == ::getpid()) ::kill(info->pid, SIGKILL);
  }
  while (::waitpid(-1, nullptr, 0) > 0) {
  }
  return false;
}

}  // namespace lumivex::test
