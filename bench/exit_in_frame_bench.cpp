// Exits with a frame in flight: lmx-denoise (the real core, the plug-in,
// NL4D by default, 320x180) run as a child process per exit, asking for the
// first frame and calling exit() at moments from 100 ms to 4 s after the
// request without waiting for it or freeing the core, as a script
// interrupted during its first frame does. Each moment once with every
// cache empty (a new kernel cache and a new Mesa shader cache) and once with
// both warm (filled by a whole run first). Prints per exit how it ended (its
// status, the signal that ended it, or a hang past two minutes), whether the
// frame was still in flight, and how long the exit took from the line the
// child printed just before it, and whether lumivex ended it early (its
// line on the standard error); then the crashes and hangs of all of them.
// --from says which thread of the child calls exit(): the main thread, a
// worker thread while the main thread waits inside the request, or a signal
// thread answering the SIGTERM the child sends itself with exit(143).
// --caches cold (or warm) runs only the exits with every cache empty (or
// both warm), --rounds N each moment N times, so a rare crash shows in a
// few hundred exits. --in-call counts the moments from the start of the
// filter call instead (lmx-denoise --exit-in-call), whose creation opens the
// device and primes its compiler, and --moments FROM:TO:STEP (ms) replaces
// the twelve moments: a fine sweep across the device's opening finds the
// driver's loading, the device's opening and the priming, whose exits
// lumivex ends at once, saying so.
//
// Usage: exit_in_frame_bench [--plugin PATH] [--filter NAME] [--size WxH]
//                            [--from main|worker|signal] [--caches cold|warm|both]
//                            [--rounds N] [--in-call] [--moments FROM:TO:STEP]
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Longer than any exit may take: a child still running then is hung.
constexpr auto kHang = std::chrono::seconds(120);

struct Exit {
  bool hung = false;
  bool signalled = false;
  int code = 0;            // exit status or signal
  bool in_flight = false;  // the frame had not come when exit() was called
  double exit_s = -1;      // from the line before exit() to the end
  std::string out;
};

// Runs lmx-denoise with `args` under `env`, timing its end from the line
// that starts with "lmx." (printed just before it exits).
Exit run(const std::vector<std::string>& args, const std::map<std::string, std::string>& env) {
  Exit e;
  int fds[2];
  if (pipe(fds) != 0) {
    e.out = "no pipe";
    e.code = -1;
    return e;
  }
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], STDOUT_FILENO);
    dup2(fds[1], STDERR_FILENO);
    close(fds[0]);
    close(fds[1]);
    for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
    std::vector<char*> argv{const_cast<char*>(LMX_DENOISE)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(LMX_DENOISE, argv.data());
    _exit(127);
  }
  close(fds[1]);
  const auto deadline = Clock::now() + kHang;
  std::optional<Clock::time_point> exiting;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
      e.hung = true;
      kill(pid, SIGKILL);
      break;
    }
    pollfd p{.fd = fds[0], .events = POLLIN, .revents = 0};
    if (poll(&p, 1, static_cast<int>(std::min<long>(left.count(), 1000))) <= 0) continue;
    char buf[512];
    const ssize_t n = read(fds[0], buf, sizeof buf);
    if (n <= 0) break;  // the child closed its end: it has ended
    e.out.append(buf, static_cast<size_t>(n));
    if (!exiting && e.out.find("lmx.") != std::string::npos) exiting = Clock::now();
  }
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  const auto end = Clock::now();
  if (exiting) e.exit_s = std::chrono::duration<double>(end - *exiting).count();
  e.in_flight = e.out.find("the frame in flight") != std::string::npos;
  if (!e.hung) {
    e.signalled = WIFSIGNALED(status);
    e.code = e.signalled ? WTERMSIG(status) : WEXITSTATUS(status);
  }
  return e;
}

std::string ending(const Exit& e) {
  if (e.hung) return "hung";
  if (e.signalled)
    return std::string("signal ") + std::to_string(e.code) + " (" + strsignal(e.code) + ")";
  return "status " + std::to_string(e.code);
}

std::map<std::string, std::string> caches(const fs::path& dir) {
  return {{"LUMIVEX_COMPILATION_CACHE", (dir / "kernels").string()},
          {"MESA_SHADER_CACHE_DIR", (dir / "mesa").string()},
          {"MESA_SHADER_CACHE_DISABLE", "false"}};
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  std::string plugin = LMX_DENOISE_PLUGIN;
  std::string filter = "NL4D";
  std::string size = "320x180";
  std::string from = "main";
  std::string which_caches = "both";
  int rounds = 1;
  bool in_call = false;
  std::vector<int> moments_ms = {100, 200, 350, 500, 700, 1000, 1400, 1800, 2300, 2800, 3400, 4000};
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (i + 1 < argc && a == "--plugin") {
      plugin = argv[++i];
    } else if (i + 1 < argc && a == "--filter") {
      filter = argv[++i];
    } else if (i + 1 < argc && a == "--size") {
      size = argv[++i];
    } else if (i + 1 < argc && a == "--from") {
      from = argv[++i];
    } else if (i + 1 < argc && a == "--caches") {
      which_caches = argv[++i];
    } else if (i + 1 < argc && a == "--rounds") {
      rounds = std::max(1, std::atoi(argv[++i]));
    } else if (a == "--in-call") {
      in_call = true;
    } else if (int from_ms = 0, to_ms = 0, step_ms = 0;
               i + 1 < argc && a == "--moments" &&
               std::sscanf(argv[i + 1], "%d:%d:%d", &from_ms, &to_ms, &step_ms) == 3 &&
               step_ms > 0 && from_ms >= 0 && to_ms >= from_ms) {
      ++i;
      moments_ms.clear();
      for (int ms = from_ms; ms <= to_ms; ms += step_ms) moments_ms.push_back(ms);
    } else {
      std::fprintf(stderr,
                   "usage: %s [--plugin PATH] [--filter NAME] [--size WxH] "
                   "[--from main|worker|signal] [--caches cold|warm|both] [--rounds N] "
                   "[--in-call] [--moments FROM:TO:STEP]\n",
                   argv[0]);
      return 2;
    }
  }
  // The status the child exits with: a signal thread answers SIGTERM with
  // 128 + 15.
  const int expected = from == "signal" ? 128 + 15 : 0;
  const std::vector<std::string> call = {"--plugin", plugin,     "--filter", filter, "--size",
                                         size,       "--frames", "6",        "-o",   "/dev/null"};
  const fs::path base = fs::temp_directory_path() / ("lmx-exit-bench-" + std::to_string(getpid()));
  fs::remove_all(base);

  int exits = 0, in_flight = 0, crashes = 0, hangs = 0, other = 0, early = 0, at_once = 0;
  const char* const counted_from = in_call ? "the call" : "the request";
  std::vector<double> in_flight_exit_s;
  for (const bool warm : {false, true}) {
    if (which_caches == (warm ? "cold" : "warm")) continue;
    const fs::path warm_dir = base / "warm";
    if (warm) {
      const Exit fill = run(call, caches(warm_dir));
      if (fill.hung || fill.signalled || fill.code != 0) {
        std::printf("the run filling the caches ended by %s:\n%s\n", ending(fill).c_str(),
                    fill.out.c_str());
        fs::remove_all(base);
        return 1;
      }
    }
    std::printf("%s, lmx.%s at %s, exit() from the %s thread:\n",
                warm ? "both caches warm" : "every cache empty", filter.c_str(), size.c_str(),
                from.c_str());
    for (int round = 0; round < rounds * std::ssize(moments_ms); ++round) {
      const int ms = moments_ms[round % std::ssize(moments_ms)];
      const fs::path dir = warm ? warm_dir : base / ("cold-" + std::to_string(ms));
      std::vector<std::string> args = call;
      args.insert(args.end(), {"--exit-after", std::to_string(ms), "--exit-from", from});
      if (in_call) args.push_back("--exit-in-call");
      const Exit e = run(args, caches(dir));
      if (!warm) fs::remove_all(dir);
      ++exits;
      const bool clean = !e.hung && !e.signalled && e.code == expected;
      const bool ended_early = e.out.find("\nlumivex: ") != std::string::npos;
      crashes += e.signalled ? 1 : 0;
      hangs += e.hung ? 1 : 0;
      other += !e.hung && !e.signalled && e.code != expected ? 1 : 0;
      early += ended_early ? 1 : 0;
      // The line of an exit that came while the driver loaded, opened the
      // device or primed its compiler, which lumivex ends at once.
      const bool setting_up = e.out.find("GPU driver was setting itself up") != std::string::npos;
      at_once += setting_up ? 1 : 0;
      if (e.in_flight) {
        ++in_flight;
        if (clean) in_flight_exit_s.push_back(e.exit_s);
      }
      std::printf("  exit %4d ms after %s: %-22s the frame %-9s exit took %.2f s%s\n", ms,
                  counted_from, ending(e).c_str(), e.in_flight ? "in flight" : "made", e.exit_s,
                  setting_up    ? ", ended at once by lumivex, the driver setting up"
                  : ended_early ? ", ended early by lumivex"
                                : "");
      if (!clean) std::printf("%s\n", e.out.c_str());
    }
  }
  fs::remove_all(base);
  std::sort(in_flight_exit_s.begin(), in_flight_exit_s.end());
  std::printf(
      "%d exits from the %s thread, %d with the frame in flight: %d crashed, %d hung, %d with "
      "another status, %d ended early by lumivex (%d at once, the driver setting itself up)",
      exits, from.c_str(), in_flight, crashes, hangs, other, early, at_once);
  if (!in_flight_exit_s.empty()) {
    std::printf("; the clean ones in flight took %.2f to %.2f s to exit (median %.2f)",
                in_flight_exit_s.front(), in_flight_exit_s.back(),
                in_flight_exit_s[in_flight_exit_s.size() / 2]);
  }
  std::printf("\n");
  return crashes + hangs + other == 0 ? 0 : 1;
}
