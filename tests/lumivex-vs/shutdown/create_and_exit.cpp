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
// both.
//
// Usage: lmx_create_and_exit FILTER SS_W SS_H WIDTH HEIGHT
//          [keep-core | first-frame | exit-in-frame MS | return-in-frame MS]
// Exit status: 0 once the filter was made or refused (3 for the exits in a
// frame), 2 when the set-up failed; a crash at exit shows as a signal or the
// C library's abort.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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
               "[keep-core | first-frame | exit-in-frame MS | return-in-frame MS]\n",
               self);
  return 2;
}

enum class End { FreeCore, KeepCore, FirstFrame, ExitInFrame, ReturnInFrame };

// Whether the frame asked for has come, error or not.
std::atomic<bool> frame_came{false};

void frame_done(void*, const VSFrame*, int, VSNode*, const char*) {
  // The frame is kept: a host that exits does not tidy its frames either.
  frame_came.store(true);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 6 || argc > 8) return usage(argv[0]);
  End end = End::FreeCore;
  int wait_ms = 0;
  if (argc == 7 && std::strcmp(argv[6], "keep-core") == 0) {
    end = End::KeepCore;
  } else if (argc == 7 && std::strcmp(argv[6], "first-frame") == 0) {
    end = End::FirstFrame;
  } else if (argc == 8 && std::strcmp(argv[6], "exit-in-frame") == 0) {
    end = End::ExitInFrame;
  } else if (argc == 8 && std::strcmp(argv[6], "return-in-frame") == 0) {
    end = End::ReturnInFrame;
  } else if (argc != 6) {
    return usage(argv[0]);
  }
  if (argc == 8) wait_ms = std::atoi(argv[7]);
  auto api = host_api();
  if (!api) {
    std::printf("set-up: %s\n", api.error().c_str());
    return 2;
  }
  auto core = Core::create(*api);
  if (!core) {
    std::printf("set-up: %s\n", core.error().c_str());
    return 2;
  }
  auto plugin = load_plugin(*core, plugin_path(), "lmx");
  if (!plugin) {
    std::printf("set-up: %s\n", plugin.error().c_str());
    return 2;
  }
  ClipSpec spec = yuv(8, std::atoi(argv[2]), std::atoi(argv[3]));
  spec.width = std::atoi(argv[4]);
  spec.height = std::atoi(argv[5]);
  spec.frames = 4;
  auto node = call_filter(*core, *plugin, argv[1], make_clip(*core, spec), {});
  if (!node) {
    std::printf("error\n%s\n", node.error().c_str());
  } else if (end == End::ExitInFrame || end == End::ReturnInFrame) {
    std::printf("filter\n");
    std::fflush(stdout);
    (*api)->getFrameAsync(0, *node, &frame_done, nullptr);
    std::this_thread::sleep_for(std::chrono::milliseconds(wait_ms));
    std::printf("frame %s\n", frame_came.load() ? "made" : "in flight");
    std::fflush(stdout);
    (void)new Core(std::move(*core));  // with its node and the request
    std::printf("exiting\n");          // left for the exit to flush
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
    (void)new Core(std::move(*core));
  }
  return 0;
}
