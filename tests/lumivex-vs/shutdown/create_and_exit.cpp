// A host that asks for one filter through the real VapourSynth core, as a
// script would, and exits at once without asking for a frame (as `vspipe
// --info` or an editor reloading a script does), for the shutdown tests,
// which run it as a child process: a filter, refused or made, must leave
// nothing running that the process's exit could tear down under it or would
// have to wait for.
//
// What it prints on standard output: "filter" or "error" and the host's
// message on the next line, then "vulkan loaded" or "vulkan not loaded":
// whether the Vulkan loader is in the process by then, that is whether any
// device work started. It then frees the core (unless told to keep it, as a
// host that exits without tidying up does) and returns from main, so the
// process ends through the C library's ordinary exit.
//
// Usage: lmx_create_and_exit FILTER SS_W SS_H WIDTH HEIGHT [keep-core]
// Exit status: 0 once the filter was made or refused, 2 when the set-up
// failed; a crash at exit shows as a signal or the C library's abort.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "lumivex-vs/host_fixture.hpp"
#include "lumivex-vs/test_clip.hpp"

namespace {

using namespace lumivex::test;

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
  std::fprintf(stderr, "usage: %s FILTER SS_W SS_H WIDTH HEIGHT [keep-core]\n", self);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6 && argc != 7) return usage(argv[0]);
  const bool keep_core = argc == 7 && std::strcmp(argv[6], "keep-core") == 0;
  if (argc == 7 && !keep_core) return usage(argv[0]);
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
  if (node) {
    std::printf("filter\n");
    (*api)->freeNode(*node);
  } else {
    std::printf("error\n%s\n", node.error().c_str());
  }
  std::printf("vulkan %s\n", mapped("libvulkan.so") ? "loaded" : "not loaded");
  std::fflush(stdout);
  if (keep_core) {
    // A host that leaves its core to the process's end: nothing of it is
    // torn down, before the exit or during it.
    (void)new Core(std::move(*core));
  }
  return 0;
}
