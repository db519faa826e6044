#include "lumivex-vs/kernel_cache/cache_host.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <iostream>
#include <sstream>

#include "lumivex-vs/host_fixture.hpp"
#include "lumivex-vs/kernel_cache/no_process_starts.hpp"

extern char** environ;

namespace lumivex::test::kernel_cache {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

int64_t monotonic_ns() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

// Mesa's shader cache, one for every test of the program: the tests are
// about the kernel cache, and only the first run of the program pays the
// driver's compiles.
const fs::path& mesa_cache() {
  // Removed when the program ends, by the destructor of the static that
  // holds its name (an exit handler registered while that static is made
  // would run after it is gone).
  struct Folder {
    fs::path path;
    ~Folder() {
      std::error_code ec;
      fs::remove_all(path, ec);
    }
  };
  static const Folder dir{fs::temp_directory_path() /
                          ("lmx-cache-host-mesa-" + std::to_string(::getpid()))};
  return dir.path;
}

}  // namespace

size_t count_of(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

void CacheHost::SetUp() {
  root_ = fs::temp_directory_path() / ("lmx-cache-host-" + std::to_string(::getpid()));
  fs::remove_all(root_);
  fs::create_directories(root_ / "caches");
}

void CacheHost::TearDown() {
  std::error_code ec;
  for (auto& e : fs::recursive_directory_iterator(root_, ec)) {
    fs::permissions(e.path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  fs::remove_all(root_, ec);
}

fs::path CacheHost::kernels(const fs::path& base) {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(base, ec)) {
    if (e.is_directory() && fs::exists(e.path() / "kernels")) return e.path() / "kernels";
  }
  return {};
}

std::set<std::string> CacheHost::entries(const fs::path& folder) {
  std::set<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec)) {
    if (e.path().extension() == ".bin") names.insert(e.path().filename().string());
  }
  return names;
}

ChildRun CacheHost::run(const fs::path& base, const RunOptions& options) {
  ChildRun r;
  std::vector<std::string> args = {LMX_CACHE_RUN, plugin_path(), "320", "180",
                                   std::to_string(options.frames)};
  if (!options.mode.empty()) args.push_back(options.mode);
  std::vector<std::string> env_text;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view v = *e;
    if (!v.starts_with("LUMIVEX_COMPILATION_CACHE=") && !v.starts_with("SPDLOG_LEVEL=") &&
        !v.starts_with("MESA_SHADER_CACHE")) {
      env_text.emplace_back(v);
    }
  }
  env_text.push_back("LUMIVEX_COMPILATION_CACHE=" + base.string());
  env_text.push_back("SPDLOG_LEVEL=lumivex_core::cache=debug,warn");
  env_text.push_back("MESA_SHADER_CACHE_DIR=" + mesa_cache().string());
  std::vector<char*> argv, envp;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  // Pipes, not files: a child whose writes to files fail must still be heard.
  int out[2], err[2];
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "no pipes";
    return r;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  ::close(err[1]);
  if (spawned != 0) {
    ::close(out[0]);
    ::close(err[0]);
    ADD_FAILURE() << "cannot start " << argv[0];
    return r;
  }
  const auto until = std::chrono::steady_clock::now() + kChildLimit;
  std::string printed;
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* into[2] = {&printed, &r.log};
  int status = 0;
  bool ended = false;
  int64_t ended_at = 0;
  // The pipes end with the child: nothing else holds them.
  while (!ended || fds[0].fd >= 0 || fds[1].fd >= 0) {
    if (std::chrono::steady_clock::now() > until) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      ADD_FAILURE() << "the child host did not end within " << kChildLimit.count() << " s";
      ended = true;
      break;
    }
    (void)::poll(fds, 2, 5);
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buf[4096];
      const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        into[i]->append(buf, static_cast<size_t>(n));
      } else {
        ::close(fds[i].fd);
        fds[i].fd = -1;
      }
    }
    if (!ended && ::waitpid(pid, &status, WNOHANG) == pid) {
      ended = true;
      ended_at = monotonic_ns();
    }
  }
  for (const auto& f : fds) {
    if (f.fd >= 0) ::close(f.fd);
  }
  if (ended_at == 0) return r;
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  std::istringstream lines(printed);
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("frame ")) r.frames.push_back(line.substr(line.rfind(' ') + 1));
  }
  if (const size_t at = printed.find("last-frame "); at != std::string::npos) {
    r.exit_seconds = static_cast<double>(ended_at - std::stoll(printed.substr(at + 11))) / 1e9;
  }
  std::cout << "exit took " << r.exit_seconds << " s after the last frame\n";
  return r;
}

bool CacheHost::ran_well(const ChildRun& r) {
  if (r.status == 3 && r.log.find("no accelerator") != std::string::npos) {
    missing_ = r.log;
    return false;
  }
  // The filter's handler says so; where the call ran with signals blocked
  // (posix_spawn blocks them), the kernel ends the process by SIGSYS itself.
  EXPECT_TRUE(r.log.find(kStartedAProcess) == std::string::npos && r.status != 128 + SIGSYS)
      << "something in the child host tried to start a process (status " << r.status << "):\n"
      << r.log;
  EXPECT_EQ(r.status, 0) << r.log;
  // Generous: the exit waits for nothing of the plug-in's, and a loaded
  // machine may still take seconds to tear a process down.
  EXPECT_GE(r.exit_seconds, 0.0) << r.log;
  EXPECT_LT(r.exit_seconds, 60.0) << r.log;
  return r.status == 0;
}

}  // namespace lumivex::test::kernel_cache
