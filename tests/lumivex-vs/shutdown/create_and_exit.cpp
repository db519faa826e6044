// A host that asks for one filter through the real VapourSynth core, as a
// script would, for the shutdown tests, which run it as a child process: it
// exits at once without asking for a frame (as `vspipe --info` or an editor
// reloading a script does), or while its first frame is still being made (a
// script interrupted during it). A filter, refused or made, must leave
// nothing running that the process's exit could tear down under it or would
// have to wait for long.
//
// What it prints on standard output: "filter" or "error" and the host's
// message on the next line, then "vulkan loaded" or "vulkan not loaded":
// whether the Vulkan loader is in the process by then, that is whether any
// device work started. It then frees the core (unless told to keep it, as a
// host that exits without tidying up does) and returns from main, so the
// process ends through the C library's ordinary exit.
//
// With `first-frame` it asks for frame 0 and waits for it before that (to
// fill the caches of a warm run). With `exit-in-frame MS` or
// `return-in-frame MS` it asks for frame 0 without waiting for it, sleeps
// MS milliseconds, prints "frame in flight" or "frame made" (whether the
// frame had come by then), then "exiting" without flushing it, and calls
// exit(3) or returns 3 from main, keeping the core, its node and the
// request: the host's worker threads may still be inside the filter. The
// status and the last line show that the exit went the ordinary way or kept
// both. `exit-mid-stream MS` and `return-mid-stream MS` do the same in the
// middle of a 12-frame clip: frames 0 to 3 read and waited for, then 4 to 11
// asked for at once, as a host reading ahead does. `exit-in-frame MS worker`
// calls exit(3) from a thread of its own instead while the main thread waits
// inside the request for frame 0; `exit-in-frame MS signal` blocks SIGINT and
// SIGTERM in every thread before the core starts, answers them on a signal
// thread with exit(128 + signal), and sends itself SIGTERM (status 143).
// For the exits, a handler of the host's own, registered before the plug-in
// was loaded, prints "host exit handler ran" when the exit reaches it: it
// does not when the plug-in ended the process early.
//
// With `cycles N` it does all of it N times over, as a script editor does at
// each preview: a core, the plug-in loaded into it, the filter and, when
// made, its first frame, then the node and the core freed, which unloads
// the plug-in unless it stays loaded. It prints what the first call gave,
// then "plug-in unloaded by K of N freed cores" (read from the process's
// mappings after each) before the line on the Vulkan loader, and returns
// from main as above.
//
// Usage: lmx_create_and_exit FILTER SS_W SS_H WIDTH HEIGHT
//          [keep-core | first-frame | exit-in-frame MS [worker | signal] |
//           return-in-frame MS | exit-mid-stream MS | return-mid-stream MS |
//           cycles N]
// Exit status: 0 once the filter was made or refused (3 for the exits in a
// frame), 2 when the set-up failed; a crash at exit shows as a signal or the
// C library's abort.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <expected>
#include <string>
#include <thread>

#include "lumivex-vs/host_fixture.hpp"
#include "lumivex-vs/test_clip.hpp"

namespace {

using namespace lumivex::test;

// The exit status of the exits in a frame.
constexpr int kInFrameStatus = 3;

// Whether a library whose file name starts with `name` is mapped.
bool mapped(const char* name) {
  std::FILE* maps = std::fopen("/proc/self/maps", "r");
  if (maps == nullptr) return false;
  char line[4096];
  bool found = false;
  while (!found && std::fgets(line, sizeof line, maps) != nullptr) {
    const char* slash = std::strrchr(line, '/');
    found = slash != nullptr && std::strncmp(slash + 1, name, std::strlen(name)) == 0;
  }
  std::fclose(maps);
  return found;
}

int usage(const char* self) {
  std::fprintf(stderr,
               "usage: %s FILTER SS_W SS_H WIDTH HEIGHT "
               "[keep-core | first-frame | exit-in-frame MS [worker | signal] | "
               "return-in-frame MS | "
               "exit-mid-stream MS | return-mid-stream MS | cycles N]\n",
               self);
  return 2;
}

enum class End { FreeCore, KeepCore, FirstFrame, ExitInFrame, ReturnInFrame };

// The frames asked for without waiting that have come, error or not.
std::atomic<int> frames_came{0};

void frame_done(void*, const VSFrame*, int, VSNode*, const char*) {
  // The frame is kept: a host that exits does not tidy its frames either.
  frames_came.fetch_add(1);
}

// Written straight to the output: the streams may be flushed already.
void host_exit_handler() {
  constexpr char kLine[] = "host exit handler ran\n";
  (void)!write(STDOUT_FILENO, kLine, sizeof kLine - 1);
}

// A core with the plug-in loaded into it, as every run of this host starts.
struct Host {
  Core core;
  VSPlugin* plugin;
};

std::expected<Host, std::string> open_host(const VSAPI* api) {
  auto core = Core::create(api);
  if (!core) return std::unexpected(core.error());
  auto plugin = load_plugin(*core, plugin_path(), "lmx");
  if (!plugin) return std::unexpected(plugin.error());
  return Host{std::move(*core), *plugin};
}

// The clip of the command line (SS_W SS_H WIDTH HEIGHT), `frames` long.
ClipSpec clip_of(char** argv, int frames) {
  ClipSpec spec = yuv(8, std::atoi(argv[2]), std::atoi(argv[3]));
  spec.width = std::atoi(argv[4]);
  spec.height = std::atoi(argv[5]);
  spec.frames = frames;
  return spec;
}

enum class From { Main, Worker, Signal };

// `cycles N`: a core per cycle, freed at its end with everything made in it.
int run_cycles(const VSAPI* api, char** argv, int cycles) {
  int unloaded = 0;
  for (int i = 0; i < cycles; ++i) {
    {
      auto host = open_host(api);
      if (!host) {
        std::printf("set-up: %s\n", host.error().c_str());
        return 2;
      }
      auto node = call_filter(host->core, host->plugin, argv[1],
                              make_clip(host->core, clip_of(argv, 4)), {});
      if (i == 0 && node) std::printf("filter\n");
      if (i == 0 && !node) std::printf("error\n%s\n", node.error().c_str());
      if (node) {
        auto frame = read_frame(api, *node, 0);
        api->freeNode(*node);
        if (!frame) {
          std::printf("frame failed in cycle %d: %s\n", i + 1, frame.error().c_str());
          return 2;
        }
      }
    }
    if (!mapped("liblumivex.so")) ++unloaded;
  }
  std::printf("plug-in unloaded by %d of %d freed cores\n", unloaded, cycles);
  std::printf("vulkan %s\n", mapped("libvulkan.so") ? "loaded" : "not loaded");
  return 0;
}

}  // namespace

// The core a host that keeps it to the process's end holds, from a global as
// such a host would: LeakSanitizer takes a block nothing points at for a
// leak, and everything the core holds with it.
Core* kept_core = nullptr;

int main(int argc, char** argv) {
  if (argc < 6 || argc > 9) return usage(argv[0]);
  End end = End::FreeCore;
  From from = From::Main;
  int wait_ms = 0;
  bool mid_stream = false;
  if (argc == 7 && std::strcmp(argv[6], "keep-core") == 0) {
    end = End::KeepCore;
  } else if (argc == 7 && std::strcmp(argv[6], "first-frame") == 0) {
    end = End::FirstFrame;
  } else if ((argc == 8 || argc == 9) && std::strcmp(argv[6], "exit-in-frame") == 0) {
    end = End::ExitInFrame;
    if (argc == 9 && std::strcmp(argv[8], "worker") == 0) {
      from = From::Worker;
    } else if (argc == 9 && std::strcmp(argv[8], "signal") == 0) {
      from = From::Signal;
    } else if (argc == 9) {
      return usage(argv[0]);
    }
  } else if (argc == 8 && std::strcmp(argv[6], "return-in-frame") == 0) {
    end = End::ReturnInFrame;
  } else if (argc == 8 && std::strcmp(argv[6], "exit-mid-stream") == 0) {
    end = End::ExitInFrame;
    mid_stream = true;
  } else if (argc == 8 && std::strcmp(argv[6], "return-mid-stream") == 0) {
    end = End::ReturnInFrame;
    mid_stream = true;
  } else if (argc == 8 && std::strcmp(argv[6], "cycles") == 0) {
    // Handled apart below.
  } else if (argc != 6) {
    return usage(argv[0]);
  }
  if (argc >= 8) wait_ms = std::atoi(argv[7]);
  if (end == End::ExitInFrame || end == End::ReturnInFrame) std::atexit(&host_exit_handler);
  if (from == From::Signal) {
    // Blocked before any thread starts, so every thread (the core's, the
    // plug-in's) inherits it and only the signal thread takes the signal.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::thread([set] {
      int sig = 0;
      if (sigwait(&set, &sig) == 0) std::exit(128 + sig);
    }).detach();
  }
  auto api = host_api();
  if (!api) {
    std::printf("set-up: %s\n", api.error().c_str());
    return 2;
  }
  if (argc == 8 && std::strcmp(argv[6], "cycles") == 0) {
    return run_cycles(*api, argv, std::atoi(argv[7]));
  }
  auto host = open_host(*api);
  if (!host) {
    std::printf("set-up: %s\n", host.error().c_str());
    return 2;
  }
  auto node = call_filter(host->core, host->plugin, argv[1],
                          make_clip(host->core, clip_of(argv, mid_stream ? 12 : 4)), {});
  if (!node) {
    std::printf("error\n%s\n", node.error().c_str());
  } else if (end == End::ExitInFrame || end == End::ReturnInFrame) {
    std::printf("filter\n");
    std::fflush(stdout);
    int first = 0, last = 0;  // the frames asked for without waiting
    if (mid_stream) {
      for (int n = 0; n < 4; ++n) {
        if (auto frame = read_frame(*api, *node, n); !frame) {
          std::printf("frame %d failed: %s\n", n, frame.error().c_str());
          return 2;
        }
      }
      first = 4;
      last = 11;
    }
    if (from == From::Worker) {
      // The exit comes from this thread while the main thread waits inside
      // the request, where it stays.
      std::thread([wait_ms] {
        std::this_thread::sleep_for(std::chrono::milliseconds(wait_ms));
        std::printf("frame %s\n", frames_came.load() > 0 ? "made" : "in flight");
        std::printf("exiting\n");  // left for the exit to flush
        std::exit(kInFrameStatus);
      }).detach();
      kept_core = new Core(std::move(host->core));  // with its node and the request
      char error[1024];
      const VSFrame* frame = (*api)->getFrame(0, *node, error, sizeof error);
      frames_came.fetch_add(1);
      (void)frame;
      for (;;) pause();
    }
    for (int n = first; n <= last; ++n) (*api)->getFrameAsync(n, *node, &frame_done, nullptr);
    std::this_thread::sleep_for(std::chrono::milliseconds(wait_ms));
    // In flight while any frame asked for has not come.
    std::printf("frame %s\n", frames_came.load() > last - first ? "made" : "in flight");
    std::fflush(stdout);
    kept_core = new Core(std::move(host->core));  // with its node and the request
    std::printf("exiting\n");                     // left for the exit to flush
    if (from == From::Signal) {
      // The signal thread exits; this one waits as a host's main loop does.
      kill(getpid(), SIGTERM);
      for (;;) pause();
    }
    if (end == End::ExitInFrame) std::exit(kInFrameStatus);
    return kInFrameStatus;
  } else {
    std::printf("filter\n");
    std::fflush(stdout);
    if (end == End::FirstFrame) {
      auto frame = read_frame(*api, *node, 0);
      std::printf("%s\n", frame ? "frame made" : ("frame failed: " + frame.error()).c_str());
    }
    (*api)->freeNode(*node);
  }
  std::printf("vulkan %s\n", mapped("libvulkan.so") ? "loaded" : "not loaded");
  std::fflush(stdout);
  if (end == End::KeepCore) {
    // A host that leaves its core to the process's end: nothing of it is
    // torn down, before the exit or during it.
    kept_core = new Core(std::move(host->core));
  }
  return 0;
}
