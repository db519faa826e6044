// Whole runs start to exit with the kernel cache in each state: lmx-denoise
// (the real core, the plug-in, NL4D over 4 frames of a made clip) run as a
// child process per run, as a user's encode would run. For each frame size:
// a cold run (empty kernel cache and an empty Mesa shader cache), a second
// run straight after it, a warm run once the optimised copies are stored,
// and runs on plain entries only, a folder the process may not write, a
// directory in each copy's place, and writes that fail as on a full disk.
// Prints the clock and the processor time of each run, and the processor
// time the copy helpers spent on their own (they outlive the runs; this
// program adopts and reaps them).
//
// Usage: cache_runs_bench [WxH ...] (default 320x180 640x360)
#include <linux/capability.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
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

Figures run(const fs::path& base, const fs::path& mesa, const std::string& size, Mode mode) {
  const std::string cache = "LUMIVEX_COMPILATION_CACHE=" + base.string();
  const std::string shader = "MESA_SHADER_CACHE_DIR=" + mesa.string();
  const auto start = Clock::now();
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
    if (std::freopen("/dev/null", "w", stdout) == nullptr) ::_exit(2);
    if (std::freopen("/dev/null", "w", stderr) == nullptr) ::_exit(2);
    ::execl(LMX_DENOISE, LMX_DENOISE, "--filter", "NL4D", "--size", size.c_str(), "--frames", "4",
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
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

std::set<std::string> entries(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
  return names;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> sizes;
  for (int i = 1; i < argc; ++i) sizes.emplace_back(argv[i]);
  if (sizes.empty()) sizes = {"320x180", "640x360"};
  // Orphaned copy helpers become this program's children, to be timed.
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  const fs::path root =
      fs::temp_directory_path() / ("lmx-cache-runs-" + std::to_string(::getpid()));
  for (const std::string& size : sizes) {
    const char* s = size.c_str();
    const fs::path base = root / size / "cache";
    const fs::path mesa = root / size / "mesa";
    g_helper_cpu = 0;
    print(s, "cold", run(base, mesa, size, Mode::Plain));
    print(s, "second", run(base, mesa, size, Mode::Plain));
    reap_helpers(true);
    const fs::path folder = kernels(base);
    const auto with_copies = entries(folder);
    print(s, "warm", run(base, mesa, size, Mode::Plain));
    std::printf("%-8s %-26s %8s   %8.2f s processor\n", s, "copy helpers, in all", "",
                g_helper_cpu);
    // Plain entries only: the copies are the entries the helpers added.
    const fs::path plain_base = root / size / "plain";
    print(s, "cold (for plain only)", run(plain_base, mesa, size, Mode::Plain));
    const fs::path plain_folder = kernels(plain_base);
    const auto plain = entries(plain_folder);
    reap_helpers(true);
    std::set<std::string> copies;
    for (const auto& e : entries(plain_folder)) {
      if (!plain.contains(e)) copies.insert(e);
    }
    for (const auto& c : copies) fs::remove(plain_folder / c);
    print(s, "plain only", run(plain_base, mesa, size, Mode::Plain));
    reap_helpers(true);
    for (const auto& e : entries(plain_folder)) {
      if (!plain.contains(e)) fs::remove(plain_folder / e);
    }
    fs::permissions(plain_folder, fs::perms::owner_read | fs::perms::owner_exec,
                    fs::perm_options::replace);
    print(s, "read-only folder", run(plain_base, mesa, size, Mode::AsUser));
    fs::permissions(plain_folder, fs::perms::owner_all, fs::perm_options::replace);
    for (const auto& c : copies) fs::create_directories(plain_folder / c / "inside");
    print(s, "directory in copy's place", run(plain_base, mesa, size, Mode::Plain));
    print(s, "full disk", run(root / size / "full", mesa, size, Mode::NoRoom));
    (void)with_copies;
  }
  reap_helpers(true);
  std::error_code ec;
  fs::remove_all(root, ec);
  return 0;
}
