// Forged kernel cache entries as a whole run meets them: lmx-denoise (the
// real core, the plug-in, NL4D over a made clip) run as a child process per
// run, with the largest entry of a warm kernel cache (NL4D's collaborative
// kernel) forged each way the check must refuse: a decoration group of
// OpDecorateId decorations on many ids, an unused null constant of a chain
// of structs of 2^22 floats, a function variable of such a chain of 2^26
// floats, and call trees of 2^16 and 2^20 calls. Each forged module keeps
// the kernel's interface and validates (SPIRV-Tools); its header and
// checksum are remade, as a copy tool would leave them. For each: the run
// that meets it (peak resident memory, clock, the warnings the host's log
// shows) and whether that run replaced it with the kernel's own, beside a
// warm clean run and a run that rebuilds the entry after it was deleted.
//
// Usage: forged_entry_bench [--size WxH] [--frames N] [--plugin PATH]
// [--validate] (default 320x180, 4 frames). --plugin runs another build's
// plug-in, to compare; --validate also runs SPIRV-Tools' validator over each
// forged module and prints how long it took (minutes for the group).
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "support/spirv_forgery.hpp"

namespace {

namespace fs = std::filesystem;
namespace spirv = lumivex::test::spirv;
using Clock = std::chrono::steady_clock;

std::string g_plugin;
std::string g_size = "320x180";
std::string g_frames = "4";
bool g_validate = false;

struct Figures {
  double clock = 0;
  double peak_mb = 0;
  size_t warnings = 0;  // refused entries the host's log names
  bool ok = false;
  bool ended = false;  // by this program, at kRunLimit or kResidentLimitMb
};

// A run the forgery holds up (a build before the check that refuses it) is
// ended there: the machine is shared, and a call tree of 2^16 calls once
// took 10 GB and 300 s without ending.
constexpr auto kRunLimit = std::chrono::seconds(120);
constexpr double kResidentLimitMb = 4096;

// The process's resident memory now, from /proc (0 once it is gone).
double resident_mb(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(f, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0;
}

size_t count_of(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

std::string file_text(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}

Figures run(const fs::path& base, const fs::path& mesa, const fs::path& log) {
  const std::string cache = "LUMIVEX_COMPILATION_CACHE=" + base.string();
  const std::string shader = "MESA_SHADER_CACHE_DIR=" + mesa.string();
  std::fflush(stdout);
  const auto start = Clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::putenv(const_cast<char*>(cache.c_str()));
    ::putenv(const_cast<char*>(shader.c_str()));
    const int null = ::open("/dev/null", O_WRONLY);
    const int err = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (null < 0 || err < 0 || ::dup2(null, 1) < 0 || ::dup2(err, 2) < 0) ::_exit(2);
    std::vector<const char*> args = {LMX_DENOISE};
    if (!g_plugin.empty()) {
      args.push_back("--plugin");
      args.push_back(g_plugin.c_str());
    }
    for (const char* a : {"--filter", "NL4D", "--size"}) args.push_back(a);
    args.push_back(g_size.c_str());
    args.push_back("--frames");
    args.push_back(g_frames.c_str());
    args.push_back(nullptr);
    ::execv(LMX_DENOISE, const_cast<char* const*>(args.data()));
    ::_exit(127);
  }
  int status = 0;
  rusage use{};
  bool ended = false;
  while (::wait4(pid, &status, WNOHANG, &use) == 0) {
    if (Clock::now() - start > kRunLimit || resident_mb(pid) > kResidentLimitMb) {
      ::kill(pid, SIGKILL);
      ::wait4(pid, &status, 0, &use);
      ended = true;
      break;
    }
    ::usleep(20000);
  }
  Figures f;
  f.ended = ended;
  f.clock = std::chrono::duration<double>(Clock::now() - start).count();
  f.peak_mb = static_cast<double>(use.ru_maxrss) / 1024.0;
  f.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  f.warnings = count_of(file_text(log), "the kernel cache entry of kernel ");
  return f;
}

std::vector<std::byte> bytes_of(const fs::path& p) {
  const std::string t = file_text(p);
  std::vector<std::byte> b(t.size());
  if (!b.empty()) std::memcpy(b.data(), t.data(), b.size());
  return b;
}

void put(const fs::path& p, const std::vector<std::byte>& b) {
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

void print(const char* what, const Figures& f, const char* after = "") {
  std::printf("%-52s %8.0f MB %8.2f s %3zu warnings%s%s\n", what, f.peak_mb, f.clock, f.warnings,
              f.ended ? "  (ended at 120 s or 4 GB)"
              : f.ok  ? ""
                      : "  (run failed)",
              after);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--plugin") == 0 && i + 1 < argc) {
      g_plugin = argv[++i];
    } else if (std::strcmp(argv[i], "--size") == 0 && i + 1 < argc) {
      g_size = argv[++i];
    } else if (std::strcmp(argv[i], "--frames") == 0 && i + 1 < argc) {
      g_frames = argv[++i];
    } else if (std::strcmp(argv[i], "--validate") == 0) {
      g_validate = true;
    } else {
      std::fprintf(stderr,
                   "usage: forged_entry_bench [--size WxH] [--frames N] [--plugin PATH] "
                   "[--validate]\n");
      return 2;
    }
  }
  const char* tmp = std::getenv("TMPDIR");
  const fs::path root =
      fs::path(tmp != nullptr ? tmp : "/tmp") / ("lmx-forged-" + std::to_string(::getpid()));
  const fs::path base = root / "cache";
  const fs::path mesa = root / "mesa";
  const fs::path log = root / "log.txt";
  fs::create_directories(root);
  std::printf("NL4D, %s, %s frames; peak resident memory, clock, refused entries\n", g_size.c_str(),
              g_frames.c_str());
  print("cold (every cache empty)", run(base, mesa, log));
  (void)run(base, mesa, log);
  print("warm, clean", run(base, mesa, log));
  // The entries sit in the build's own folder below the cache's.
  std::vector<std::pair<uintmax_t, fs::path>> sizes;
  for (const auto& e : fs::recursive_directory_iterator(base)) {
    if (e.is_regular_file() && e.path().parent_path().filename() == "kernels") {
      sizes.emplace_back(fs::file_size(e.path()), e.path());
    }
  }
  if (sizes.empty()) {
    std::printf("no kernel cache entry was made\n");
    return 1;
  }
  const fs::path largest = std::ranges::max(sizes).second;
  const std::vector<std::byte> own = bytes_of(largest);
  const std::vector<std::byte> module = spirv::payload_of(own);
  std::printf("the largest entry: %s, %zu bytes\n", largest.filename().c_str(), own.size());
  fs::remove(largest);
  print("its entry deleted: rebuilt", run(base, mesa, log));
  print("warm, clean", run(base, mesa, log));

  const struct {
    const char* what;
    std::function<void(std::string&)> edit;
  } forgeries[] = {
      {"an OpDecorateId group, 2,000 on 100,000 ids",
       [](std::string& t) { spirv::add_decoration_id_group(t, 2000, 100000); }},
      {"a null constant of a chain of 2^22 floats",
       [](std::string& t) { spirv::add_null_struct_chain(t, 22); }},
      {"a function variable of a chain of 2^26 floats",
       [](std::string& t) { spirv::add_local_struct_chain(t, 26); }},
      {"a call tree of 2^16 calls", [](std::string& t) { spirv::add_call_tree(t, 15); }},
      {"a call tree of 2^20 calls", [](std::string& t) { spirv::add_call_tree(t, 19); }},
  };
  for (const auto& f : forgeries) {
    const auto forged = spirv::forged(module, f.edit);
    if (forged.empty()) {
      std::printf("%s: the forgery did not assemble\n", f.what);
      continue;
    }
    if (g_validate) {
      const auto start = Clock::now();
      const bool valid = spirv::validates(forged);
      std::printf("%s: %s in %.1f s\n", f.what, valid ? "validates" : "does not validate",
                  std::chrono::duration<double>(Clock::now() - start).count());
    }
    put(largest, spirv::with_payload(own, forged));
    const std::string what =
        std::string(f.what) + " (" + std::to_string(forged.size() / 1024) + " KB)";
    const Figures met = run(base, mesa, log);
    print(what.c_str(), met, bytes_of(largest) == own ? ", replaced" : ", NOT replaced");
    print("  the next run", run(base, mesa, log));
  }
  fs::remove_all(root);
  return 0;
}
