// Whole runs start to exit with the kernel cache in each state: lmx-denoise
// (the real core, the plug-in, NL4D over 4 frames of a made clip) run as a
// child process per run, as a user's encode would run. For each frame size:
// a cold run (empty kernel cache and an empty Mesa shader cache), a second
// run straight after it, a warm run, and, on a new kernel cache beside the
// warm Mesa cache, a run that compiles, a folder the process may not write
// and writes that fail as on a full disk. Prints the clock and the processor
// time of each run. Then runs that make the filter and ask for no frame
// (lmx-denoise --create-only, as `vspipe --info` or an editor reloading a
// script runs): the clock to the end, and the part from the line saying the
// filter was made to the end (the drop and the exit), with both caches
// empty, with the kernel cache warm and Mesa's cache empty or off, and with
// both warm.
//
// Then runs started together, as chunked encoders start them: 1, 6 and 12
// runs at once (320x180, 3 frames) on an empty kernel cache and an empty
// Mesa cache each time. Prints the clock until the last run ended and the
// processes the runs started: the process tree is looked at every 0.2 s
// (this program adopts orphans of its runs, so a process a run started and
// left is still seen), and every process below a run is counted, with the
// most alive at once and its command line.
//
// The clip is textured noise made here, 4:2:0 8-bit.
//
// Usage: cache_runs_bench [--plugin PATH] [--only states|together] [WxH ...]
// (default 320x180 640x360). --plugin runs another build's plug-in, to
// compare.
#include <fcntl.h>
#include <linux/capability.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

enum class Mode { Plain, AsUser, NoRoom };

double seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; }

// The plug-in the runs load: lmx-denoise's own unless --plugin names one.
std::string g_plugin;
// Processes of the runs' that this program adopted and reaped: each one a
// process a run started and left behind.
size_t g_adopted = 0;

// Reaps adopted orphans that have ended, without waiting.
void reap_adopted() {
  while (::waitpid(-1, nullptr, WNOHANG) > 0) ++g_adopted;
}

void drop_file_powers() {
  if (::geteuid() != 0) return;
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2] = {};
  if (::syscall(SYS_capget, &header, data) != 0) return;
  const uint32_t powers =
      (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH) | (1u << CAP_FOWNER);
  data[0].effective &= ~powers;
  data[0].permitted &= ~powers;
  (void)::syscall(SYS_capset, &header, data);
}

struct Figures {
  double clock = 0;
  double cpu = 0;
  bool ok = false;
};

// A 4:2:0 8-bit clip of `frames` frames of the size, textured noise, as
// YUV4MPEG2.
fs::path make_clip(const fs::path& dir, const std::string& size, int frames = 4) {
  const int w = std::stoi(size.substr(0, size.find('x')));
  const int h = std::stoi(size.substr(size.find('x') + 1));
  const fs::path path = dir / ("clip-" + size + "-" + std::to_string(frames) + ".y4m");
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return path;
  std::fprintf(f, "YUV4MPEG2 W%d H%d F25:1 Ip A1:1 C420jpeg\n", w, h);
  uint32_t x = 1;
  std::vector<unsigned char> plane;
  for (int frame = 0; frame < frames; ++frame) {
    std::fputs("FRAME\n", f);
    for (int p = 0; p < 3; ++p) {
      const int pw = p == 0 ? w : w / 2;
      const int ph = p == 0 ? h : h / 2;
      plane.resize(static_cast<size_t>(pw) * ph);
      for (int y = 0; y < ph; ++y) {
        for (int i = 0; i < pw; ++i) {
          x = x * 1664525u + 1013904223u;
          const int texture = ((i + 2 * frame) / 7 + y / 5) % 2 == 0 ? 90 : 160;
          plane[static_cast<size_t>(y) * pw + i] =
              static_cast<unsigned char>(texture + static_cast<int>(x >> 28) - 8);
        }
      }
      std::fwrite(plane.data(), 1, plane.size(), f);
    }
  }
  std::fclose(f);
  return path;
}

// Starts one run: lmx-denoise over the clip, its output on /dev/null.
pid_t start_run(const fs::path& base, const fs::path& mesa, const fs::path& clip, Mode mode) {
  const std::string cache = "LUMIVEX_COMPILATION_CACHE=" + base.string();
  const std::string shader = "MESA_SHADER_CACHE_DIR=" + mesa.string();
  std::fflush(stdout);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::putenv(const_cast<char*>(cache.c_str()));
    ::putenv(const_cast<char*>(shader.c_str()));
    if (mode == Mode::AsUser) drop_file_powers();
    if (mode == Mode::NoRoom) {
      std::signal(SIGXFSZ, SIG_IGN);
      const rlimit one{1, 1};
      ::setrlimit(RLIMIT_FSIZE, &one);
    }
    const int null = ::open("/dev/null", O_WRONLY);
    if (null < 0 || ::dup2(null, 1) < 0 || ::dup2(null, 2) < 0) ::_exit(2);
    if (g_plugin.empty()) {
      ::execl(LMX_DENOISE, LMX_DENOISE, "--filter", "NL4D", clip.c_str(),
              static_cast<char*>(nullptr));
    } else {
      ::execl(LMX_DENOISE, LMX_DENOISE, "--plugin", g_plugin.c_str(), "--filter", "NL4D",
              clip.c_str(), static_cast<char*>(nullptr));
    }
    ::_exit(127);
  }
  return pid;
}

Figures run(const fs::path& base, const fs::path& mesa, const fs::path& clip, Mode mode) {
  const auto start = Clock::now();
  const pid_t pid = start_run(base, mesa, clip, mode);
  int status = 0;
  rusage use{};
  ::wait4(pid, &status, 0, &use);
  Figures f;
  f.clock = std::chrono::duration<double>(Clock::now() - start).count();
  f.cpu = seconds(use.ru_utime) + seconds(use.ru_stime);
  f.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  reap_adopted();
  return f;
}

// Seconds on the monotonic clock.
double now_s() { return std::chrono::duration<double>(Clock::now().time_since_epoch()).count(); }

struct CreateOnly {
  double clock = 0;
  double exit = -1;  // from "made in" on its standard output to its end
  bool ok = false;
};

// `shader` is the environment entry that sets Mesa's cache up.
CreateOnly run_create_only(const fs::path& base, const std::string& shader, const fs::path& clip) {
  const std::string cache = "LUMIVEX_COMPILATION_CACHE=" + base.string();
  int out[2];
  CreateOnly r;
  if (::pipe(out) != 0) return r;
  std::fflush(stdout);
  const double start = now_s();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::putenv(const_cast<char*>(cache.c_str()));
    ::putenv(const_cast<char*>(shader.c_str()));
    const int null = ::open("/dev/null", O_WRONLY);
    if (null < 0 || ::dup2(out[1], 1) < 0 || ::dup2(null, 2) < 0) ::_exit(2);
    ::close(out[0]);
    if (g_plugin.empty()) {
      ::execl(LMX_DENOISE, LMX_DENOISE, "--filter", "NL4D", "--create-only", clip.c_str(),
              static_cast<char*>(nullptr));
    } else {
      ::execl(LMX_DENOISE, LMX_DENOISE, "--plugin", g_plugin.c_str(), "--filter", "NL4D",
              "--create-only", clip.c_str(), static_cast<char*>(nullptr));
    }
    ::_exit(127);
  }
  ::close(out[1]);
  std::string printed;
  double made = -1;
  char buf[512];
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) {
    printed.append(buf, static_cast<size_t>(n));
    if (made < 0 && printed.find("made in") != std::string::npos) made = now_s();
  }
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  const double end = now_s();
  r.clock = end - start;
  if (made >= 0) r.exit = end - made;
  r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0 && made >= 0;
  reap_adopted();
  return r;
}

void print_create_only(const char* size, const char* state, const CreateOnly& r) {
  std::printf("%-8s %-42s %8.2f s clock %8.2f s after it was made%s\n", size, state, r.clock,
              r.exit, r.ok ? "" : "  (run failed)");
  std::fflush(stdout);
}

void print(const char* size, const char* state, const Figures& f) {
  std::printf("%-8s %-26s %8.2f s clock %8.2f s processor%s\n", size, state, f.clock, f.cpu,
              f.ok ? "" : "  (run failed)");
  std::fflush(stdout);
}

void states(const fs::path& root, const std::string& size) {
  const char* s = size.c_str();
  const fs::path base = root / size / "cache";
  const fs::path mesa = root / size / "mesa";
  fs::create_directories(root / size);
  const fs::path clip = make_clip(root / size, size);
  print(s, "cold", run(base, mesa, clip, Mode::Plain));
  print(s, "second", run(base, mesa, clip, Mode::Plain));
  print(s, "warm", run(base, mesa, clip, Mode::Plain));
  // A new kernel cache beside the warm Mesa cache: the kernels are compiled
  // again, the driver finds them in its own cache.
  const fs::path other_base = root / size / "other";
  print(s, "new kernel cache, warm Mesa", run(other_base, mesa, clip, Mode::Plain));
  // Every folder of it closed to writes: the entries load, nothing is stored.
  std::vector<fs::path> folders = {other_base};
  for (const auto& e : fs::recursive_directory_iterator(other_base)) {
    if (e.is_directory()) folders.push_back(e.path());
  }
  for (const auto& f : folders) {
    fs::permissions(f, fs::perms::owner_read | fs::perms::owner_exec, fs::perm_options::replace);
  }
  print(s, "read-only folder", run(other_base, mesa, clip, Mode::AsUser));
  for (const auto& f : folders) {
    fs::permissions(f, fs::perms::owner_all, fs::perm_options::replace);
  }
  print(s, "full disk", run(root / size / "full", mesa, clip, Mode::NoRoom));
  // Made, no frame asked. Mesa makes its cache folder but not the parents.
  const auto empty_mesa = [&](const char* name) {
    const fs::path dir = root / size / name;
    fs::create_directories(dir);
    return "MESA_SHADER_CACHE_DIR=" + (dir / "cache").string();
  };
  print_create_only(s, "create only, both caches empty",
                    run_create_only(root / size / "create", empty_mesa("mesa-create"), clip));
  print_create_only(s, "create only, warm kernels, Mesa cache empty",
                    run_create_only(base, empty_mesa("mesa-empty"), clip));
  print_create_only(s, "create only, warm kernels, Mesa cache off",
                    run_create_only(base, "MESA_SHADER_CACHE_DISABLE=true", clip));
  print_create_only(s, "create only, both caches warm",
                    run_create_only(base, "MESA_SHADER_CACHE_DIR=" + mesa.string(), clip));
}

// The process tree now: each process's parent, and its command line.
struct Tree {
  std::map<pid_t, pid_t> parent;
  std::map<pid_t, std::string> command;
};

Tree process_tree() {
  Tree t;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc", ec)) {
    const std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::FILE* f = std::fopen((e.path() / "stat").c_str(), "r");
    if (f == nullptr) continue;
    char buf[1024] = {};
    const size_t n = std::fread(buf, 1, sizeof buf - 1, f);
    std::fclose(f);
    const std::string stat(buf, n);
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    // After the name: the state, then the parent.
    char state = 0;
    int parent = 0;
    if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &parent) != 2) continue;
    const pid_t pid = std::stoi(name);
    t.parent[pid] = parent;
    t.command[pid] = stat.substr(stat.find('(') + 1, close - stat.find('(') - 1);
  }
  return t;
}

// `count` runs at once on an empty kernel cache and an empty Mesa cache.
void together(const fs::path& root, size_t count) {
  const fs::path dir = root / ("together-" + std::to_string(count));
  fs::create_directories(dir);
  const fs::path clip = make_clip(dir, "320x180", 3);
  const pid_t self = ::getpid();
  std::mutex runs_mutex;
  std::set<pid_t> runs;
  std::atomic<bool> done{false};
  size_t samples = 0;
  size_t most = 0;
  std::map<pid_t, std::string> seen;
  // Every process below this one that is not a run was started by a run (or
  // by what a run started): orphans of the runs are adopted here.
  std::thread watch([&] {
    while (!done) {
      const Tree t = process_tree();
      std::set<pid_t> below;
      {
        std::lock_guard lock(runs_mutex);
        for (const auto& [pid, parent] : t.parent) {
          if (runs.contains(pid) || pid == self) continue;
          for (pid_t p = parent, hops = 0; p > 1 && hops < 64; ++hops) {
            if (p == self) {
              below.insert(pid);
              break;
            }
            const auto up = t.parent.find(p);
            if (up == t.parent.end()) break;
            p = up->second;
          }
        }
      }
      ++samples;
      most = std::max(most, below.size());
      for (const pid_t pid : below) seen.emplace(pid, t.command.at(pid));
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
  });
  const auto start = Clock::now();
  for (size_t i = 0; i < count; ++i) {
    std::lock_guard lock(runs_mutex);
    runs.insert(start_run(dir / "cache", dir / "mesa", clip, Mode::Plain));
  }
  size_t failed = 0;
  size_t left = 0;
  const auto until = Clock::now() + std::chrono::minutes(30);
  for (size_t ended = 0; ended < count && Clock::now() < until;) {
    int status = 0;
    const pid_t pid = ::waitpid(-1, &status, 0);
    if (pid <= 0) break;
    std::lock_guard lock(runs_mutex);
    if (runs.contains(pid)) {
      ++ended;
      failed += !(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    } else {
      ++left;
    }
  }
  const auto last_run = Clock::now();
  // One more look once every run has ended: what they left is still here.
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  done = true;
  watch.join();
  std::printf(
      "%3zu at once  %8.2f s clock  %zu looks at the process tree  %zu processes started "
      "by the runs, at most %zu at once%s\n",
      count, std::chrono::duration<double>(last_run - start).count(), samples, seen.size(), most,
      failed == 0 ? "" : "  (runs failed)");
  for (const auto& [pid, command] : seen) std::printf("  started: %d %s\n", pid, command.c_str());
  g_adopted += left;
  reap_adopted();
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> sizes;
  std::string only;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--plugin") == 0 && i + 1 < argc) {
      g_plugin = argv[++i];
    } else if (std::strcmp(argv[i], "--only") == 0 && i + 1 < argc) {
      only = argv[++i];
    } else {
      sizes.emplace_back(argv[i]);
    }
  }
  if (sizes.empty()) sizes = {"320x180", "640x360"};
  // Orphans of the runs become this program's children, so a process a run
  // started and left is seen and counted.
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  const fs::path root =
      fs::temp_directory_path() / ("lmx-cache-runs-" + std::to_string(::getpid()));
  if (only != "together") {
    for (const std::string& size : sizes) states(root, size);
  }
  if (only != "states") {
    for (const size_t count : {size_t{1}, size_t{6}, size_t{12}}) together(root, count);
  }
  reap_adopted();
  std::printf("processes the runs left behind: %zu\n", g_adopted);
  std::error_code ec;
  fs::remove_all(root, ec);
  return 0;
}
