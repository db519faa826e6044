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
// lumivex ends at once, saying so. --after-thread NAME (with --in-call)
// counts them from the start of the child's first thread whose name
// contains NAME instead ("disk$": Mesa's shader-cache thread, which lavapipe
// starts as it opens the device, just before the priming compile, so the
// moments fall at the same stage of the driver's set-up whatever the time
// the loading took).
//
// --jobs N runs N children at once (default: LUMIVEX_JOBS, or 1), each cold
// one with caches of its own. --plugin given more than once runs each
// moment with each plug-in in turn and counts them apart, so a load that
// changes meanwhile weighs on each alike. --order-shim PATH preloads the
// exit-order tests' shim (build/tests/lumivex-gpu/backend/exit_order/
// liblmx_exit_order.so) into each child, which reports, at its exit(), what
// was registered after the exit handler's latest registration: the statics
// an exit on another thread destroys before the handler runs. Each exit
// then names their libraries, and the count of exits with any is printed:
// the window a crash needs, seen whether or not one came.
//
// Usage: exit_in_frame_bench [--plugin PATH]... [--filter NAME] [--size WxH]
//                            [--from main|worker|signal] [--caches cold|warm|both]
//                            [--rounds N] [--in-call] [--moments FROM:TO:STEP]
//                            [--after-thread NAME] [--jobs N] [--order-shim PATH]
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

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

// This process's environment with `env` set over it, as execve takes it.
std::vector<std::string> environment(const std::map<std::string, std::string>& env) {
  std::vector<std::string> all;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    if (!env.contains(entry.substr(0, entry.find('=')))) all.push_back(entry);
  }
  for (const auto& [k, v] : env) all.push_back(k + "=" + v);
  return all;
}

// Runs lmx-denoise with `args` under `env`, timing its end from the line
// that starts with "lmx." (printed just before it exits). Several may run
// at once: everything the child needs is made before the fork.
Exit run(const std::vector<std::string>& args, const std::map<std::string, std::string>& env) {
  Exit e;
  std::vector<std::string> env_text = environment(env);
  std::vector<char*> envp;
  for (std::string& entry : env_text) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::vector<char*> argv{const_cast<char*>(LMX_DENOISE)};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    e.out = "no pipe";
    e.code = -1;
    return e;
  }
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], STDOUT_FILENO);
    dup2(fds[1], STDERR_FILENO);
    execve(LMX_DENOISE, argv.data(), envp.data());
    _exit(127);
  }
  close(fds[1]);
  if (pid < 0) {
    close(fds[0]);
    e.out = "no child process";
    e.code = -1;
    return e;
  }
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

// What the exits of one plug-in came to.
struct Tally {
  int exits = 0, in_flight = 0, crashes = 0, hangs = 0, other = 0, early = 0, at_once = 0;
  int crashes_after_line = 0;  // crashed with lumivex's line written
  int exposed = 0;             // a static registered after the handler when exit() came
  std::vector<double> in_flight_exit_s;
};

// What the order shim's report says was registered after the handler's
// latest registration: how many (-1: no report) and the libraries, in order.
struct Ahead {
  int count = -1;
  std::string libraries;
};

Ahead registered_after_handler(const fs::path& report) {
  Ahead ahead;
  FILE* f = std::fopen(report.c_str(), "r");
  if (f == nullptr) return ahead;
  unsigned long registrations = 0, after = 0;
  if (std::fscanf(f, "handler registrations %lu, registered after %lu\n", &registrations, &after) ==
      2) {
    ahead.count = static_cast<int>(after);
    char line[4096];
    while (std::fgets(line, sizeof line, f) != nullptr) {
      std::string library = line;
      library = library.substr(0, library.find('+'));
      library = library.substr(library.rfind('/') + 1);
      ahead.libraries += (ahead.libraries.empty() ? "" : " ") + library;
    }
  }
  std::fclose(f);
  return ahead;
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  std::vector<std::string> plugins;
  std::string filter = "NL4D";
  std::string size = "320x180";
  std::string from = "main";
  std::string which_caches = "both";
  int rounds = 1;
  bool in_call = false;
  std::string after_thread;
  std::string order_shim;
  const char* const jobs_env = std::getenv("LUMIVEX_JOBS");
  int jobs = std::max(1, jobs_env != nullptr ? std::atoi(jobs_env) : 1);
  std::vector<int> moments_ms = {100, 200, 350, 500, 700, 1000, 1400, 1800, 2300, 2800, 3400, 4000};
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (i + 1 < argc && a == "--plugin") {
      plugins.push_back(argv[++i]);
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
    } else if (i + 1 < argc && a == "--after-thread") {
      after_thread = argv[++i];
    } else if (i + 1 < argc && a == "--jobs") {
      jobs = std::max(1, std::atoi(argv[++i]));
    } else if (i + 1 < argc && a == "--order-shim") {
      order_shim = fs::absolute(argv[++i]).string();
    } else if (int from_ms = 0, to_ms = 0, step_ms = 0;
               i + 1 < argc && a == "--moments" &&
               std::sscanf(argv[i + 1], "%d:%d:%d", &from_ms, &to_ms, &step_ms) == 3 &&
               step_ms > 0 && from_ms >= 0 && to_ms >= from_ms) {
      ++i;
      moments_ms.clear();
      for (int ms = from_ms; ms <= to_ms; ms += step_ms) moments_ms.push_back(ms);
    } else {
      std::fprintf(stderr,
                   "usage: %s [--plugin PATH]... [--filter NAME] [--size WxH] "
                   "[--from main|worker|signal] [--caches cold|warm|both] [--rounds N] "
                   "[--in-call] [--moments FROM:TO:STEP] [--after-thread NAME] [--jobs N] "
                   "[--order-shim PATH]\n",
                   argv[0]);
      return 2;
    }
  }
  if (!after_thread.empty() && !in_call) {
    std::fprintf(stderr, "%s: --after-thread counts within the call: give --in-call too\n",
                 argv[0]);
    return 2;
  }
  if (plugins.empty()) plugins.push_back(LMX_DENOISE_PLUGIN);
  const int plugin_count = static_cast<int>(std::ssize(plugins));
  // The status the child exits with: a signal thread answers SIGTERM with
  // 128 + 15.
  const int expected = from == "signal" ? 128 + 15 : 0;
  const auto call = [&](int plugin) {
    return std::vector<std::string>{"--plugin", plugins[plugin], "--filter", filter, "--size",
                                    size,       "--frames",      "6",        "-o",   "/dev/null"};
  };
  const fs::path base = fs::temp_directory_path() / ("lmx-exit-bench-" + std::to_string(getpid()));
  fs::remove_all(base);

  std::vector<Tally> tallies(plugins.size());
  const std::string counted_from = !in_call               ? "the request"
                                   : after_thread.empty() ? "the call"
                                                          : "thread " + after_thread;
  std::mutex report;  // the tallies and the standard output
  for (const bool warm : {false, true}) {
    if (which_caches == (warm ? "cold" : "warm")) continue;
    const auto warm_dir = [&](int plugin) { return base / ("warm-" + std::to_string(plugin)); };
    if (warm) {
      for (int p = 0; p < plugin_count; ++p) {
        fs::create_directories(warm_dir(p));
        const Exit fill = run(call(p), caches(warm_dir(p)));
        if (fill.hung || fill.signalled || fill.code != 0) {
          std::printf("the run filling the caches ended by %s:\n%s\n", ending(fill).c_str(),
                      fill.out.c_str());
          fs::remove_all(base);
          return 1;
        }
      }
    }
    std::printf("%s, lmx.%s at %s, exit() from the %s thread, %d at once:\n",
                warm ? "both caches warm" : "every cache empty", filter.c_str(), size.c_str(),
                from.c_str(), jobs);
    // The plug-ins take turns, moment by moment, so a load that changes
    // meanwhile weighs on each alike.
    const int tries = rounds * static_cast<int>(std::ssize(moments_ms)) * plugin_count;
    std::atomic<int> next{0};
    const auto work = [&] {
      for (int t; (t = next.fetch_add(1)) < tries;) {
        const int p = t % plugin_count;
        const int ms = moments_ms[(t / plugin_count) % std::ssize(moments_ms)];
        // A cold exit's caches are its own: exits running at once share none.
        const fs::path dir = warm ? warm_dir(p) : base / ("cold-" + std::to_string(t));
        fs::create_directories(dir);
        std::vector<std::string> args = call(p);
        args.insert(args.end(), {"--exit-after", std::to_string(ms), "--exit-from", from});
        if (in_call) args.push_back("--exit-in-call");
        if (!after_thread.empty()) args.insert(args.end(), {"--exit-after-thread", after_thread});
        auto env = caches(dir);
        const fs::path order = base / ("order-" + std::to_string(t));
        if (!order_shim.empty()) {
          const char* const preload = std::getenv("LD_PRELOAD");
          env["LD_PRELOAD"] = order_shim + (preload != nullptr ? std::string(":") + preload : "");
          env["LMX_EXIT_ORDER_REPORT"] = order.string();
        }
        const Exit e = run(args, env);
        const Ahead ahead = order_shim.empty() ? Ahead{} : registered_after_handler(order);
        fs::remove(order);
        if (!warm) fs::remove_all(dir);
        const bool clean = !e.hung && !e.signalled && e.code == expected;
        const bool ended_early = e.out.find("\nlumivex: ") != std::string::npos;
        // The line of an exit that came while the driver loaded, opened the
        // device or primed its compiler, which lumivex ends at once.
        const bool setting_up = e.out.find("GPU driver was setting itself up") != std::string::npos;
        std::lock_guard lock(report);
        Tally& tally = tallies[p];
        ++tally.exits;
        tally.crashes += e.signalled ? 1 : 0;
        tally.crashes_after_line += e.signalled && ended_early ? 1 : 0;
        tally.hangs += e.hung ? 1 : 0;
        tally.other += !e.hung && !e.signalled && e.code != expected ? 1 : 0;
        tally.early += ended_early ? 1 : 0;
        tally.at_once += setting_up ? 1 : 0;
        tally.exposed += ahead.count > 0 ? 1 : 0;
        if (e.in_flight) {
          ++tally.in_flight;
          if (clean) tally.in_flight_exit_s.push_back(e.exit_s);
        }
        const std::string which = plugin_count > 1 ? "[" + std::to_string(p + 1) + "] " : "";
        const std::string statics = ahead.count > 0
                                        ? ", " + std::to_string(ahead.count) +
                                              " statics after the handler (" + ahead.libraries + ")"
                                        : "";
        std::printf("  %sexit %4d ms after %s: %-22s the frame %-9s exit took %.2f s%s%s\n",
                    which.c_str(), ms, counted_from.c_str(), ending(e).c_str(),
                    e.in_flight ? "in flight" : "made", e.exit_s,
                    setting_up    ? ", ended at once by lumivex, the driver setting up"
                    : ended_early ? ", ended early by lumivex"
                                  : "",
                    statics.c_str());
        if (!clean) std::printf("%s\n", e.out.c_str());
      }
    };
    std::vector<std::thread> workers;
    for (int j = 1; j < jobs; ++j) workers.emplace_back(work);
    work();
    for (std::thread& w : workers) w.join();
  }
  fs::remove_all(base);
  bool all_clean = true;
  for (int p = 0; p < plugin_count; ++p) {
    Tally& t = tallies[p];
    all_clean = all_clean && t.crashes + t.hangs + t.other == 0;
    if (plugin_count > 1) std::printf("[%d] %s: ", p + 1, plugins[p].c_str());
    std::printf(
        "%d exits from the %s thread, %d with the frame in flight: %d crashed (%d after "
        "lumivex's line), %d hung, %d with another status, %d ended early by lumivex (%d at "
        "once, the driver setting itself up)",
        t.exits, from.c_str(), t.in_flight, t.crashes, t.crashes_after_line, t.hangs, t.other,
        t.early, t.at_once);
    if (!order_shim.empty()) {
      std::printf("; %d with statics registered after the handler at exit()", t.exposed);
    }
    std::sort(t.in_flight_exit_s.begin(), t.in_flight_exit_s.end());
    if (!t.in_flight_exit_s.empty()) {
      std::printf("; the clean ones in flight took %.2f to %.2f s to exit (median %.2f)",
                  t.in_flight_exit_s.front(), t.in_flight_exit_s.back(),
                  t.in_flight_exit_s[t.in_flight_exit_s.size() / 2]);
    }
    std::printf("\n");
  }
  return all_clean ? 0 : 1;
}
