// A host's exit does not wait for the kernel cache's background work, in
// every state of the cache: empty, plain entries only, a folder the process
// may not write, writes that fail as on a full disk, and a directory where
// an optimised copy goes. Each run is a child host (lmx_cache_run: the real
// core, the plug-in, NL4D over 4 frames at 320x180).
//
// The plug-in is copied into a folder of the test's, beside a stand-in for
// the copy helper that records each start and holds the real helper back
// until the test opens a gate. A child that exits while the gate is shut has
// exited before its copies could be made: the check is of order, not of
// time, so it holds on a loaded machine. Once the gate opens, the copies
// reach the cache; where a copy cannot be stored, no helper is started and
// the log says why, once.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "lumivex-vs/host_fixture.hpp"
#include "support/require.hpp"

extern char** environ;

namespace lumivex::test::kernel_cache {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A cold creation takes seconds, minutes on a loaded machine.
constexpr auto kChildLimit = 300s;

std::string read_text(const fs::path& p) {
  std::ifstream f(p);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

int64_t monotonic_ns() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

size_t count_of(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

struct ChildRun {
  int status = -1;
  std::string log;           // the child's standard error
  double exit_seconds = -1;  // from the last frame to the end of the process
  bool compiled() const { return log.find("compiling kernels for") != std::string::npos; }
};

class CacheExit : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("lmx-cache-exit-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_ / "plugin");
    fs::copy_file(plugin_path(), root_ / "plugin" / "liblumivex.so");
    const fs::path helper = root_ / "plugin" / "lumivex-kernel-copy";
    std::ofstream(helper) << "#!/bin/sh\n"
                          << "echo started >> '" << (root_ / "started").string() << "'\n"
                          << "( n=0; while [ ! -e '" << gate().string()
                          << "' ] && [ $n -lt 6000 ]; do /bin/sleep 0.1; n=$((n+1)); done\n"
                          << "  exec '" << LMX_KERNEL_COPY_HELPER << "' \"$@\" ) &\n"
                          << "exit 0\n";
    fs::permissions(helper, fs::perms::owner_all, fs::perm_options::replace);
  }
  void TearDown() override {
    open_gate();  // held-back helpers end at once: their cache is gone
    std::error_code ec;
    for (auto& e : fs::recursive_directory_iterator(root_, ec)) {
      fs::permissions(e.path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    fs::remove_all(root_, ec);
  }

  fs::path gate() const { return root_ / "go"; }
  void open_gate() const { std::ofstream(gate()) << "go"; }
  void shut_gate() const { fs::remove(gate()); }
  size_t helper_starts() const { return count_of(read_text(root_ / "started"), "started"); }

  // The kernel folder of the cache below base.
  fs::path kernels(const fs::path& base) const {
    for (const auto& e : fs::directory_iterator(base)) {
      if (e.is_directory() && fs::exists(e.path() / "kernels")) return e.path() / "kernels";
    }
    return {};
  }
  static std::set<std::string> entries(const fs::path& folder) {
    std::set<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec)) {
      if (e.path().extension() == ".bin") names.insert(e.path().filename().string());
    }
    return names;
  }
  // Waits, generously, for `count` entries beyond `before`; the new ones.
  static std::set<std::string> wait_for_more(const fs::path& folder,
                                             const std::set<std::string>& before, size_t count) {
    const auto until = std::chrono::steady_clock::now() + 10min;
    while (std::chrono::steady_clock::now() < until) {
      const auto now = entries(folder);
      if (now.size() >= before.size() + count) {
        std::set<std::string> more;
        std::ranges::set_difference(now, before, std::inserter(more, more.end()));
        return more;
      }
      std::this_thread::sleep_for(100ms);
    }
    return {};
  }

  ChildRun run(const fs::path& base, const std::string& mode = "") {
    ChildRun r;
    std::vector<std::string> args = {LMX_CACHE_RUN, (root_ / "plugin" / "liblumivex.so").string(),
                                     "320", "180", "4"};
    if (!mode.empty()) args.push_back(mode);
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
    env_text.push_back("MESA_SHADER_CACHE_DIR=" + (root_ / "mesa").string());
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
    if (const size_t at = printed.find("last-frame "); at != std::string::npos) {
      r.exit_seconds = static_cast<double>(ended_at - std::stoll(printed.substr(at + 11))) / 1e9;
    }
    std::cout << "exit took " << r.exit_seconds << " s after the last frame\n";
    return r;
  }

  // A run that must end well; a missing device skips the test.
  bool ran_well(const ChildRun& r) {
    if (r.status == 3 && r.log.find("no accelerator") != std::string::npos) {
      missing_ = r.log;
      return false;
    }
    EXPECT_EQ(r.status, 0) << r.log;
    // Generous: a hold-up on the copy would be the gate's whole bound.
    EXPECT_GE(r.exit_seconds, 0.0) << r.log;
    EXPECT_LT(r.exit_seconds, 60.0) << r.log;
    return r.status == 0;
  }

  fs::path root_;
  std::string missing_;  // why no device opened
};

// Stops the test after a run that did not end well; a missing device skips it.
#define LMX_RAN_WELL(r)                           \
  if (!ran_well(r)) {                             \
    if (!missing_.empty()) LMX_MISSING(missing_); \
    return;                                       \
  }

constexpr char kCannotStore[] = "cannot store a file in the kernel cache";

TEST_F(CacheExit, TheExitNeverWaitsForTheCacheAndCopiesStillArrive) {
  const fs::path base = root_ / "cache";

  // Empty: the run compiles, stores its plain entries and asks for copies;
  // it ends while the helper is held back.
  shut_gate();
  const ChildRun cold = run(base);
  LMX_RAN_WELL(cold)
  EXPECT_TRUE(cold.compiled());
  const fs::path folder = kernels(base);
  ASSERT_FALSE(folder.empty());
  const size_t asked = helper_starts();
  EXPECT_GE(asked, 1u);
  const auto plain = entries(folder);

  // Let go, the copies reach the cache; the next run compiles nothing and
  // asks for nothing.
  open_gate();
  // One helper per copy.
  const auto copies = wait_for_more(folder, plain, asked);
  ASSERT_FALSE(copies.empty());
  const ChildRun warm = run(base);
  LMX_RAN_WELL(warm)
  EXPECT_FALSE(warm.compiled()) << warm.log;
  EXPECT_EQ(helper_starts(), asked);

  // Plain entries only: the run loads them, asks for the copies again and
  // ends while the helper is held back.
  for (const auto& c : copies) fs::remove(folder / c);
  shut_gate();
  const ChildRun plain_only = run(base);
  LMX_RAN_WELL(plain_only)
  EXPECT_FALSE(plain_only.compiled());
  EXPECT_EQ(helper_starts(), 2 * asked);
  open_gate();
  EXPECT_EQ(wait_for_more(folder, plain, asked), copies);

  // A directory in each copy's place: no helper, one warning.
  const size_t before_dirs = helper_starts();
  for (const auto& c : copies) {
    fs::remove(folder / c);
    fs::create_directories(folder / c / "inside");
  }
  const ChildRun dirs = run(base);
  LMX_RAN_WELL(dirs)
  EXPECT_EQ(helper_starts(), before_dirs);
  EXPECT_EQ(count_of(dirs.log, kCannotStore), 1u) << dirs.log;
  EXPECT_NE(dirs.log.find("a directory is in its place"), std::string::npos) << dirs.log;
  for (const auto& c : copies) fs::remove_all(folder / c);

  // A folder this process may not write: no helper, one warning.
  fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec, fs::perm_options::replace);
  const ChildRun read_only = run(base, "as-user");
  fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace);
  LMX_RAN_WELL(read_only)
  EXPECT_FALSE(read_only.compiled());
  EXPECT_EQ(helper_starts(), before_dirs);
  EXPECT_EQ(count_of(read_only.log, kCannotStore), 1u) << read_only.log;
  EXPECT_NE(read_only.log.find(folder.string()), std::string::npos) << read_only.log;
}

TEST_F(CacheExit, FailingWritesAreToldOnceAndAskForNoCopy) {
  const fs::path base = root_ / "full";
  shut_gate();
  const ChildRun full = run(base, "no-room");
  LMX_RAN_WELL(full)
  EXPECT_TRUE(full.compiled());
  EXPECT_EQ(helper_starts(), 0u);
  EXPECT_EQ(count_of(full.log, kCannotStore), 1u) << full.log;
}

TEST_F(CacheExit, ThreeRunsInARowReachAWarmCache) {
  const fs::path base = root_ / "rows";
  open_gate();
  const ChildRun first = run(base);
  LMX_RAN_WELL(first)
  EXPECT_TRUE(first.compiled());
  const ChildRun second = run(base);
  const ChildRun third = run(base);
  LMX_RAN_WELL(second)
  LMX_RAN_WELL(third)
  EXPECT_FALSE(second.compiled()) << second.log;
  EXPECT_FALSE(third.compiled()) << third.log;
}

}  // namespace
}  // namespace lumivex::test::kernel_cache
