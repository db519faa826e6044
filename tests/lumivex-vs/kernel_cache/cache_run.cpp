// A host that runs NL4D over a few frames through the real VapourSynth core
// and exits, for the kernel cache's host tests, which run it as a child
// process with the kernel cache in a given state (LUMIVEX_COMPILATION_CACHE).
// It starts no process, and nothing in it may: any attempt ends it
// (no_process_starts.hpp).
//
// What it prints: the core's log on standard error as "log|type|text" lines;
// on standard output, "frame N DIGEST" for each frame (a digest of its
// planes, so runs can be compared frame by frame), and after the last frame
// "last-frame N" with N the monotonic clock in nanoseconds, so the test can
// tell how long the exit took from there.
//
// Usage: lmx_cache_run PLUGIN WIDTH HEIGHT FRAMES [MODE]. MODE "as-user":
// a process running as root gives up its power to write where the file
// modes do not allow it, so a read-only folder is read-only to it too;
// "no-room": every write past the first byte of a file fails, as on a full
// disk. Exit status: 0 after the last frame, 2 set-up failed, 3 the filter
// or a frame failed, 5 something tried to start a process.
#include <linux/capability.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "lumivex-vs/host_fixture.hpp"
#include "lumivex-vs/kernel_cache/no_process_starts.hpp"
#include "lumivex-vs/test_clip.hpp"

namespace {

using namespace lumivex::test;

bool drop_file_powers() {
  if (::geteuid() != 0) return true;
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2] = {};
  if (::syscall(SYS_capget, &header, data) != 0) return false;
  const uint32_t powers =
      (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH) | (1u << CAP_FOWNER);
  data[0].effective &= ~powers;
  data[0].permitted &= ~powers;
  data[0].inheritable &= ~powers;
  return ::syscall(SYS_capset, &header, data) == 0;
}

// FNV-1a over every plane's bytes, in order.
uint64_t digest(const FrameBytes& frame) {
  uint64_t h = 14695981039346656037ull;
  for (const auto& plane : frame.planes) {
    for (const uint8_t b : plane) h = (h ^ b) * 1099511628211ull;
  }
  return h;
}

void on_message(int type, const char* text, void*) {
  std::fprintf(stderr, "log|%d|%s\n", type, text);
  std::fflush(stderr);
}

}  // namespace

// LeakSanitizer's check at the exit (scripts/test --sanitize address,undefined)
// stops the process's threads from a task it starts with clone without
// CLONE_THREAD, which the filter against process starts ends with SIGSYS:
// this program, whose point is that nothing in it starts a process, runs
// without that check.
extern "C" int __lsan_is_turned_off() { return 1; }

int main(int argc, char** argv) {
  if (argc != 5 && argc != 6) {
    std::fprintf(stderr, "usage: %s PLUGIN WIDTH HEIGHT FRAMES [as-user|no-room]\n", argv[0]);
    return 2;
  }
  const std::string mode = argc == 6 ? argv[5] : "";
  if (mode == "as-user" && !drop_file_powers()) {
    std::fprintf(stderr, "set-up: cannot give up root's file powers\n");
    return 2;
  }
  if (mode == "no-room") {
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit one{1, 1};
    if (::setrlimit(RLIMIT_FSIZE, &one) != 0) return 2;
  }
  if (!lumivex::test::kernel_cache::forbid_process_starts()) {
    std::fprintf(stderr, "set-up: cannot forbid starting processes\n");
    return 2;
  }
  auto api = host_api();
  if (!api) {
    std::fprintf(stderr, "set-up: %s\n", api.error().c_str());
    return 2;
  }
  auto core = Core::create(*api);
  if (!core) {
    std::fprintf(stderr, "set-up: %s\n", core.error().c_str());
    return 2;
  }
  (*api)->addLogHandler(on_message, nullptr, nullptr, core->get());
  auto plugin = load_plugin(*core, argv[1], "lmx");
  if (!plugin) {
    std::fprintf(stderr, "set-up: %s\n", plugin.error().c_str());
    return 2;
  }
  ClipSpec spec = yuv(8, 1, 1);
  spec.width = std::atoi(argv[2]);
  spec.height = std::atoi(argv[3]);
  spec.frames = std::atoi(argv[4]);
  auto node = call_filter(*core, *plugin, "NL4D", make_clip(*core, spec), {});
  if (!node) {
    std::fprintf(stderr, "error: %s\n", node.error().c_str());
    return 3;
  }
  for (int n = 0; n < spec.frames; ++n) {
    auto frame = read_frame(*api, *node, n);
    if (!frame) {
      std::fprintf(stderr, "error: frame %d: %s\n", n, frame.error().c_str());
      (*api)->freeNode(*node);
      return 3;
    }
    std::printf("frame %d %016llx\n", n, static_cast<unsigned long long>(digest(*frame)));
  }
  (*api)->freeNode(*node);
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  std::printf("last-frame %lld\n", static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
  std::fflush(stdout);
  return 0;
}
