// Whole runs start to exit with the kernel cache in each state: lmx-denoise
// (the real core, the plug-in, NL4D over 4 frames of a made clip) run as a
// child process per run, as a user's encode would run. For each frame size:
// a cold run (empty kernel cache and an empty Mesa shader cache), a second
// run straight after it, the first run once the optimised copies are stored
// (the driver compiles their form once), a warm run, and, on a new kernel
// cache beside the warm Mesa cache, runs on plain entries only, a folder the process may not write,
// a directory in each copy's place, and writes that fail as on a full disk. Prints the clock and
// the processor time of each run, and the processor time the copy helpers spent on their own (they
// outlive the runs; this program adopts and reaps them). Then runs that make
// the filter and ask for no frame (lmx-denoise --create-only, as `vspipe
// --info` or an editor reloading a script runs): the clock to the end, and
// the part from the line saying the filter was made to the end (the drop
// and the exit), with both caches empty, with the kernel cache warm and
// Mesa's cache empty or off, and with both warm.
//
// Then runs started together, as chunked encoders start them: 1, 6 and 12
// runs at once (320x180, 3 frames) on an empty kernel cache and an empty
// Mesa cache each time. Prints the clock until the last run ended, the most
// copy-helper processes alive at once (the helper's /proc entries, looked
// at every 10 ms), how many helper processes were seen in all, how long the
// last helper outlived the last run, and the helpers' processor time.
//
// The clip is textured noise made here, 4:2:0 8-bit.
//
// Usage: cache_runs_bench [--plugin PATH] [--only states|together] [WxH ...]
// (default 320x180 640x360). --plugin runs another build's plug-in (with
// the helper beside its real file), to compare.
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
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

enum class Mode { Plain, AsUser, NoRoom };

double seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; }

// Processor time of the adopted copy helpers reaped so far.
double g_helper_cpu = 0;
// The plug-in the runs load: lmx-denoise's own unless --plugin names one.
std::string g_plugin;

void reap_helpers(bool wait_all) {
  const auto until = Clock::now() + std::chrono::minutes(15);
  while (true) {
    int status = 0;
    rusage use{};
    const pid_t pid = ::wait4(-1, &status, wait_all ? 0 : WNOHANG, &use);
    if (pid <= 0) return;
    g_helper_cpu += seconds(use.ru_utime) + seconds(use.ru_stime);
    if (Clock::now() > until) return;
  }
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
  reap_helpers(false);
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
    ::execl(LMX_DENOISE, LMX_DENOISE, "--filter", "NL4D", "--create-only", clip.c_str(),
            static_cast<char*>(nullptr));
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
  reap_helpers(false);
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

fs::path kernels(const fs::path& base) {
  for (const auto& e : fs::directory_iterator(base)) {
    if (e.is_directory() && fs::exists(e.path() / "kernels")) return e.path() / "kernels";
  }
  return {};
}

// The entries of a kernel folder (not the copies' lock files or records).
std::set<std::string> entries(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) {
    if (e.path().extension() == ".bin") names.insert(e.path().filename().string());
  }
  return names;
}

void states(const fs::path& root, const std::string& size) {
  const char* s = size.c_str();
  const fs::path base = root / size / "cache";
  const fs::path mesa = root / size / "mesa";
  fs::create_directories(root / size);
  const fs::path clip = make_clip(root / size, size);
  g_helper_cpu = 0;
  print(s, "cold", run(base, mesa, clip, Mode::Plain));
  print(s, "second", run(base, mesa, clip, Mode::Plain));
  reap_helpers(true);
  const fs::path folder = kernels(base);
  print(s, "first run with the copies", run(base, mesa, clip, Mode::Plain));
  print(s, "warm", run(base, mesa, clip, Mode::Plain));
  std::printf("%-8s %-26s %8s   %8.2f s processor\n", s, "copy helpers, in all", "", g_helper_cpu);
  std::fflush(stdout);
  // Plain entries only: the copies are the entries the helpers added.
  const fs::path plain_base = root / size / "plain";
  print(s, "new kernel cache, warm Mesa", run(plain_base, mesa, clip, Mode::Plain));
  const fs::path plain_folder = kernels(plain_base);
  const auto plain = entries(plain_folder);
  reap_helpers(true);
  std::set<std::string> copies;
  for (const auto& e : entries(plain_folder)) {
    if (!plain.contains(e)) copies.insert(e);
  }
  for (const auto& c : copies) fs::remove(plain_folder / c);
  print(s, "plain only", run(plain_base, mesa, clip, Mode::Plain));
  reap_helpers(true);
  for (const auto& e : entries(plain_folder)) {
    if (!plain.contains(e)) fs::remove(plain_folder / e);
  }
  fs::permissions(plain_folder, fs::perms::owner_read | fs::perms::owner_exec,
                  fs::perm_options::replace);
  print(s, "read-only folder", run(plain_base, mesa, clip, Mode::AsUser));
  fs::permissions(plain_folder, fs::perms::owner_all, fs::perm_options::replace);
  for (const auto& c : copies) fs::create_directories(plain_folder / c / "inside");
  print(s, "directory in copy's place", run(plain_base, mesa, clip, Mode::Plain));
  print(s, "full disk", run(root / size / "full", mesa, clip, Mode::NoRoom));
  reap_helpers(true);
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

// The copy helper the runs' plug-in starts: beside its real file.
fs::path helper_of_plugin() {
  const fs::path plugin = g_plugin.empty() ? fs::path(LMX_DENOISE_PLUGIN) : fs::path(g_plugin);
  std::error_code ec;
  const fs::path real = fs::canonical(plugin, ec);
  return (ec ? plugin : real).parent_path() / "lumivex-kernel-copy";
}

// Processes running the helper program now.
std::vector<pid_t> helpers_alive(const fs::path& helper) {
  std::vector<pid_t> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc", ec)) {
    const std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code link_ec;
    if (fs::read_symlink(e.path() / "exe", link_ec) == helper) out.push_back(std::stoi(name));
  }
  return out;
}

// `count` runs at once on an empty kernel cache and an empty Mesa cache.
void together(const fs::path& root, size_t count) {
  const fs::path dir = root / ("together-" + std::to_string(count));
  fs::create_directories(dir);
  const fs::path clip = make_clip(dir, "320x180", 3);
  const fs::path helper = helper_of_plugin();
  std::atomic<bool> done{false};
  std::atomic<size_t> most{0};
  std::set<pid_t> seen;
  std::thread watch([&] {
    while (!done) {
      const auto alive = helpers_alive(helper);
      most = std::max(most.load(), alive.size());
      seen.insert(alive.begin(), alive.end());
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  const auto start = Clock::now();
  std::set<pid_t> runs;
  for (size_t i = 0; i < count; ++i) {
    runs.insert(start_run(dir / "cache", dir / "mesa", clip, Mode::Plain));
  }
  double helper_cpu = 0;
  size_t failed = 0;
  auto last_run = start;
  auto last_helper = start;
  const auto until = Clock::now() + std::chrono::minutes(30);
  // Runs and adopted helpers alike end as this program's children.
  while (Clock::now() < until) {
    int status = 0;
    rusage use{};
    const pid_t pid = ::wait4(-1, &status, 0, &use);
    if (pid <= 0) break;
    if (runs.erase(pid) > 0) {
      last_run = Clock::now();
      failed += !(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    } else {
      last_helper = Clock::now();
      helper_cpu += seconds(use.ru_utime) + seconds(use.ru_stime);
    }
  }
  done = true;
  watch.join();
  const auto after = std::max(last_helper, last_run) - last_run;
  std::printf(
      "%3zu at once  %8.2f s clock  %3zu helpers at most  %3zu seen  %7.2f s after the "
      "last run  %7.2f s helper processor%s\n",
      count, std::chrono::duration<double>(last_run - start).count(), most.load(), seen.size(),
      std::chrono::duration<double>(after).count(), helper_cpu,
      failed == 0 ? "" : "  (runs failed)");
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
  // Orphaned copy helpers become this program's children, to be timed.
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  const fs::path root =
      fs::temp_directory_path() / ("lmx-cache-runs-" + std::to_string(::getpid()));
  if (only != "together") {
    for (const std::string& size : sizes) states(root, size);
  }
  if (only != "states") {
    for (const size_t count : {size_t{1}, size_t{6}, size_t{12}}) together(root, count);
  }
  reap_helpers(true);
  std::error_code ec;
  fs::remove_all(root, ec);
  return 0;
}
