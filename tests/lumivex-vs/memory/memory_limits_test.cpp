// Creating a filter with the host's address space capped ends, at every cap,
// in a filter or in an error that says why, within a bounded time: never a
// hang, never a crash in lumivex's own code, never a compile error without
// its reason or with the kernel's source in it. An error of memory running
// out says which memory, for which filter, and names no kernel.
//
// Each cap runs in a child host (lmx_limited_create: the real core, the
// plug-in, NL4D, and NLMeans at some caps, on a 64x48 4:2:0 clip, every
// cache off) so that a cap, a
// crash or a hang ends only the child. The caps are headroom above what the
// child holds once the core and the plug-in are loaded, from too little to
// open a device to more than creation needs, so the band where compiling
// runs out lies inside on any machine. A child the time limit ends hung. A
// child that died of a signal reports where: the Vulkan driver's own crashes
// under a cap (lavapipe dereferencing a failed allocation while creating a
// device or a pipeline) are the driver's, which no plug-in can catch, and are
// tolerated; a crash in the plug-in or the host fails the test. The child's
// own code can run out of memory under the cap as well (its argument map, the
// error text it copies); it says so with a status of its own, tolerated and
// named like a driver crash, since it says nothing about the plug-in.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "lumivex-vs/host_fixture.hpp"
#include "lumivex-vs/script_words.hpp"
#include "support/require.hpp"

extern char** environ;

namespace lumivex::test::memory {
namespace {

using namespace std::chrono_literals;

// A cold NL4D creation takes seconds; minutes leave room for a loaded CI
// machine with two cores, and are still far from "for ever".
constexpr auto kChildLimit = 240s;

// MiB of headroom; 0 runs the child without a cap (the control).
const std::vector<unsigned> kHeadrooms = {0,    32,   128,  256,  384,  512,  640,
                                          768,  896,  1024, 1152, 1280, 1408, 1536,
                                          1664, 1792, 1920, 2048, 2304, 2560, 3072};
// NLMeans at some of them: from a device that opens to what creation needs.
const std::vector<unsigned> kNlmeansHeadrooms = {0, 256, 1152, 1664, 1792, 1856};

struct ChildRun {
  const char* filter;
  unsigned headroom;
};

enum class Kind {
  Filter,
  Error,
  DriverCrash,
  HostOutOfMemory,
  OwnCrash,
  Unattributed,
  Hang,
  SetUp
};

const char* kind_name(Kind k) {
  switch (k) {
    case Kind::Filter:
      return "filter";
    case Kind::Error:
      return "error";
    case Kind::DriverCrash:
      return "driver crash";
    case Kind::HostOutOfMemory:
      return "the test host ran out of memory";
    case Kind::OwnCrash:
      return "crash in lumivex or the host";
    case Kind::Unattributed:
      return "crash nobody could be named for";
    case Kind::Hang:
      return "hang";
    case Kind::SetUp:
      return "child set-up failed";
  }
  return "?";
}

struct Outcome {
  Kind kind = Kind::SetUp;
  std::string text;  // the error, or what crashed where
  int signal = 0;    // the signal that ended the child, if one did
};

struct Mapping {
  uintptr_t low = 0, high = 0;
  std::string path;
};

std::string base_name(const std::string& path) {
  return std::filesystem::path(path).filename().string();
}

// The C and C++ runtimes: a crash inside them is blamed on their caller.
bool runtime_library(const std::string& name) {
  for (const char* prefix : {"libc.so", "libc-", "libstdc++", "libgcc_s", "libm.so", "ld-linux",
                             "libpthread", "libdl.so", "[vdso]"}) {
    if (name.starts_with(prefix)) return true;
  }
  return false;
}

// Whose code a crash report points at: the first frame, from the faulting
// instruction outwards, that is not in the C or C++ runtime.
Outcome blame(const std::string& report, int ended_by) {
  std::istringstream in(report);
  std::string line;
  uintptr_t pc = 0;
  int sig = 0;
  std::vector<uintptr_t> frames;
  std::vector<Mapping> maps;
  bool in_maps = false;
  while (std::getline(in, line)) {
    auto hex = [&](size_t at) { return std::stoull(line.substr(at), nullptr, 16); };
    if (line.starts_with("lmx-crash signal ")) {
      sig = static_cast<int>(hex(17));
    } else if (line.starts_with("lmx-crash pc ")) {
      pc = hex(13);
    } else if (line.starts_with("lmx-crash frame ")) {
      frames.push_back(hex(16));
    } else if (line == "lmx-crash maps") {
      in_maps = true;
    } else if (line == "lmx-crash end") {
      in_maps = false;
    } else if (in_maps) {
      Mapping m;
      char range[64] = {};
      if (std::sscanf(line.c_str(), "%63s", range) != 1) continue;
      const char* dash = std::strchr(range, '-');
      if (dash == nullptr) continue;
      m.low = std::stoull(std::string(static_cast<const char*>(range), dash), nullptr, 16);
      m.high = std::stoull(std::string(dash + 1), nullptr, 16);
      const size_t slash = line.find_first_of("/[");
      if (slash != std::string::npos) m.path = line.substr(slash);
      maps.push_back(std::move(m));
    }
  }
  if (sig == 0) {
    return {Kind::Unattributed,
            "no crash report; the child ended by signal " + std::to_string(ended_by) + " (" +
                ::strsignal(ended_by) + ")",
            ended_by};
  }
  // The stack from the interrupted frame on: the frames above it are the
  // report's own.
  std::vector<uintptr_t> chain = {pc};
  const auto at = std::ranges::find(frames, pc);
  chain.insert(chain.end(), at == frames.end() ? frames.begin() : at + 1, frames.end());
  for (uintptr_t address : chain) {
    const auto m = std::ranges::find_if(
        maps, [&](const Mapping& m) { return m.low <= address && address < m.high; });
    if (m == maps.end() || m->path.empty()) continue;
    const std::string name = base_name(m->path);
    if (runtime_library(name)) continue;
    const std::string where = "signal " + std::to_string(sig) + " in " + name;
    const bool own = name == base_name(plugin_path()) || name == "lmx_limited_create" ||
                     name.starts_with("libvapoursynth");
    return {own ? Kind::OwnCrash : Kind::DriverCrash, where};
  }
  return {Kind::Unattributed, "signal " + std::to_string(sig) +
                                  " with no frame outside the C "
                                  "and C++ runtimes"};
}

// Runs the child host with the headroom, reading its output as it comes so
// that a long crash report never blocks it.
Outcome run_child(const ChildRun& run) {
  int out_pipe[2], err_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0) {
    return {Kind::SetUp, "no pipe"};
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], STDERR_FILENO);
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
  const std::string program = LMX_LIMITED_CREATE;
  std::string headroom = std::to_string(run.headroom);
  std::string filter = run.filter;
  char* args[] = {const_cast<char*>(program.c_str()), headroom.data(), filter.data(), nullptr};
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, args, env.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  if (spawned != 0) {
    ::close(out_pipe[0]);
    ::close(err_pipe[0]);
    return {Kind::SetUp, std::string("cannot start the child: ") + std::strerror(spawned)};
  }

  std::string out, err;
  bool hung = false;
  const auto deadline = std::chrono::steady_clock::now() + kChildLimit;
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* into[2] = {&out, &err};
  int open_fds = 2;
  while (open_fds > 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left <= 0ms) {
      hung = true;
      ::kill(pid, SIGKILL);
      break;
    }
    if (::poll(fds, 2, static_cast<int>(std::min<int64_t>(left.count(), 1000))) < 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[65536];
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        into[i]->append(buffer, static_cast<size_t>(n));
      } else {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open_fds;
      }
    }
  }
  for (const pollfd& f : fds) {
    if (f.fd >= 0) ::close(f.fd);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (hung) return {Kind::Hang, "no end within " + std::to_string(kChildLimit.count()) + " s"};
  if (WIFSIGNALED(status)) return blame(err, WTERMSIG(status));
  if (!WIFEXITED(status)) return {Kind::SetUp, "ended oddly"};
  switch (WEXITSTATUS(status)) {
    case 0:
      return {Kind::Filter, ""};
    case 3:
      return {Kind::Error, out.substr(out.find('\n') + 1)};
    case 4:
      return {Kind::HostOutOfMemory, ""};
    default:
      return {Kind::SetUp, out + err};
  }
}

// An error that says why: the host's creation error with a reason in every
// part of its chain, and no generated source nor kernel name. Memory that
// ran out is named with its kind and the filter: true when it was.
bool expect_reason(const std::string& error, const std::string& filter) {
  const std::string prefix = "Error in Filter::create() of " + filter + ": ";
  EXPECT_TRUE(error.starts_with(prefix)) << error;
  std::string text = error;
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  EXPECT_FALSE(text.ends_with(":")) << "no reason: " << error;
  for (size_t at = 0; (at = text.find(": ", at)) != std::string::npos; at += 2) {
    const size_t next = text.find(": ", at + 2);
    const std::string part = text.substr(at + 2, next == std::string::npos ? next : next - at - 2);
    EXPECT_NE(part.find_first_not_of(" \n"), std::string::npos) << "an empty part: " << error;
  }
  for (const char* source : {"generated source", "kernel_main", "    1 | "}) {
    EXPECT_EQ(error.find(source), std::string::npos) << "source in the message: " << error;
  }
  // The host's own prefix names its C++ call; the message after it is ours.
  EXPECT_EQ(engine_words_in(error.substr(std::min(prefix.size(), error.size()))),
            std::vector<std::string>{})
      << error;
  // A device that does not open under the cap is no accelerator; anything
  // else that speaks of memory ran out of it, and says whose and which.
  if (error.find("no accelerator from the priority list") != std::string::npos) return false;
  if (error.find("memory") == std::string::npos) return false;
  const bool named = error.starts_with(prefix + filter + " ran out of host memory while ") ||
                     error.starts_with(prefix + filter + " ran out of device memory while ");
  EXPECT_TRUE(named) << "memory ran out without its kind and filter: " << error;
  return named;
}

TEST(MemoryLimits, CreationEndsInAFilterOrAnErrorThatSaysWhyAtEveryCap) {
  std::vector<ChildRun> runs;
  for (unsigned h : kHeadrooms) runs.push_back({"NL4D", h});
  for (unsigned h : kNlmeansHeadrooms) runs.push_back({"NLMeans", h});
  std::vector<Outcome> outcomes(runs.size());
  std::atomic<size_t> next{0};
  // A few children at a time: each compiles on every core it is given.
  const size_t parallel = std::clamp<size_t>(std::thread::hardware_concurrency() / 2, 1, 4);
  std::vector<std::thread> runners;
  for (size_t r = 0; r < parallel; ++r) {
    runners.emplace_back([&] {
      for (size_t i = next++; i < runs.size(); i = next++) {
        outcomes[i] = run_child(runs[i]);
        // Nothing in the child sends itself SIGKILL, and a hang is told
        // apart: a child killed without a report was killed from outside
        // (the machine's out-of-memory killer, when the tests beside it
        // fill a memory cgroup), which says nothing of its cap. It runs
        // again, and what that run ends in is held to the rules below.
        for (int again = 0;
             again < 2 && outcomes[i].kind == Kind::Unattributed && outcomes[i].signal == SIGKILL;
             ++again) {
          outcomes[i] = run_child(runs[i]);
        }
      }
    });
  }
  for (auto& t : runners) t.join();

  for (size_t i = 0; i < runs.size(); ++i) {
    if (runs[i].headroom != 0) continue;
    const Outcome& control = outcomes[i];
    if (control.kind == Kind::Error && control.text.find("no accelerator") != std::string::npos) {
      LMX_MISSING("no Vulkan device: " + control.text);
    }
    ASSERT_EQ(control.kind, Kind::Filter)
        << runs[i].filter << " " << kind_name(control.kind) << ": " << control.text;
  }

  bool memory_named = false;
  for (size_t i = 0; i < runs.size(); ++i) {
    const Outcome& o = outcomes[i];
    std::cout << runs[i].filter << " headroom " << runs[i].headroom << " MiB: " << kind_name(o.kind)
              << (o.text.empty() ? "" : ": ") << o.text.substr(0, o.text.find('\n')) << "\n";
    SCOPED_TRACE(std::string(runs[i].filter) + " headroom " + std::to_string(runs[i].headroom) +
                 " MiB");
    EXPECT_TRUE(o.kind == Kind::Filter || o.kind == Kind::Error || o.kind == Kind::DriverCrash ||
                o.kind == Kind::HostOutOfMemory)
        << kind_name(o.kind) << ": " << o.text;
    if (o.kind == Kind::Error && expect_reason(o.text, runs[i].filter)) memory_named = true;
  }
  // Between a device that opens and a creation that has all it needs lies
  // compiling, and running out there must say so.
  EXPECT_TRUE(memory_named) << "no cap ended in an error naming memory";
}

}  // namespace
}  // namespace lumivex::test::memory
