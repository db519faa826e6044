// lmx-denoise: denoises a clip through the real VapourSynth core and the
// lumivex plug-in, as a script would, and reports speed and, for a clip it
// made itself, quality.
//
//   lmx-denoise [options] [INPUT.y4m] [key=value ...]
//
// With --input, reads a YUV4MPEG2 clip. Without it, pans a window across a
// photograph, converts it to YUV 4:2:0 8-bit and adds Gaussian noise of a
// known sigma with a fixed seed (or pans across saturated red and blue cells
// with --scene cells; --chroma point samples chroma from the moved scene as a
// camera does, --hold-every N shows every Nth frame again, a held picture);
// PSNR against the clean clip is then printed before and after denoising. key=value pairs are
// arguments of the filter (lmx.NLMeans unless --filter says otherwise), typed as the filter
// registered them. With --create-only it makes the filter and exits without
// asking for a frame, as `vspipe --info` or an editor reloading a script does;
// with --exit-after MS it asks for the first frame and calls exit() MS
// milliseconds later without waiting for it or freeing the core, as a script
// interrupted during its first frame does. --exit-from says which thread
// calls it: the main thread (the default), a worker thread of the host's
// while the main thread waits inside the frame request, or a signal thread
// that answers the SIGTERM the run sends itself with exit(128 + 15), as
// hosts that handle SIGINT and SIGTERM on a thread of their own do. With
// --exit-in-call the MS count from the start of the filter call instead,
// whose creation opens the device (and primes its compiler): the worker or
// signal thread exits while the main thread is inside the call. With
// --exit-after-thread NAME as well, the MS count from the moment a thread
// whose name contains NAME appears in the process ("disk$" is in the name of
// Mesa's shader-cache thread, which lavapipe starts as it opens the device):
// a moment the driver's own pace sets, not the host's.
#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "clip.hpp"
#include "host.hpp"
#include "synth.hpp"
#include "y4m.hpp"

namespace {

using namespace lmx_denoise;
using Clock = std::chrono::steady_clock;

struct Options {
  std::string input;
  std::string output;
  std::string clean_output;
  std::string filter = "NLMeans";
  std::string core_library = LMX_DENOISE_CORE_LIBRARY;
  std::string plugin = LMX_DENOISE_PLUGIN;
  SynthOptions synth;
  std::vector<std::string> args;
  bool create_only = false;
  int exit_after_ms = -1;          // -1: the frames are waited for
  std::string exit_from = "main";  // main, worker or signal
  bool exit_in_call = false;       // the MS count from the filter call, not the request
  std::string exit_after_thread;   // with exit_in_call: count from such a thread's start
};

void usage(FILE* to) {
  std::fprintf(to,
               "usage: lmx-denoise [options] [INPUT.y4m] [key=value ...]\n"
               "  INPUT.y4m, --input   clip to denoise (default: make one from a photograph)\n"
               "  -o, --output PATH    where to write the denoised clip (YUV4MPEG2)\n"
               "  --filter NAME        NLMeans (default) or NL4D\n"
               "  --image PATH.ppm     photograph for the made clip (default: %s)\n"
               "  --size WxH           window of the made clip (default: 256x192)\n"
               "  --frames N           frames of the made clip (default: 30)\n"
               "  --sigma S            noise of the made clip, 8-bit code values (default: 10)\n"
               "  --seed N             noise seed of the made clip (default: 1)\n"
               "  --scene SCENE        photo (default: --image) or cells (red and blue 7x5)\n"
               "  --chroma SITING      average (default: the 2x2 mean) or point (the scene\n"
               "                       at the even luma positions, as a camera samples it)\n"
               "  --hold-every N       every Nth frame shows the one before again, noise\n"
               "                       and all (a held picture; default: none)\n"
               "  --noisy-output PATH  also write the made noisy clip\n"
               "  --clean-output PATH  also write the made clean clip\n"
               "  --core PATH          libvapoursynth.so.4 (default: the fetched wheel's)\n"
               "  --plugin PATH        liblumivex.so (default: the built one)\n"
               "  --create-only        make the filter and exit without asking for a frame\n"
               "  --exit-after MS      ask for the first frame and exit MS ms later, the core\n"
               "                       kept and the frame perhaps still being made\n"
               "  --exit-from THREAD   main (default), worker (the main thread waits in the\n"
               "                       request) or signal (a signal thread answers SIGTERM)\n"
               "  --exit-in-call       count --exit-after from the start of the filter call\n"
               "                       (worker or signal only)\n"
               "  --exit-after-thread NAME\n"
               "                       with --exit-in-call, count from the start of a thread\n"
               "                       whose name contains NAME (disk$: Mesa's cache's)\n"
               "  key=value            filter arguments, e.g. preset=fast temporal_radius=1\n",
               LMX_DENOISE_DEFAULT_IMAGE);
}

bool parse(int argc, char** argv, Options& o, std::string& noisy_output) {
  o.synth.image = LMX_DENOISE_DEFAULT_IMAGE;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&](std::string& into) {
      if (i + 1 >= argc) return false;
      into = argv[++i];
      return true;
    };
    std::string v;
    try {
      if (a == "-h" || a == "--help") {
        usage(stdout);
        std::exit(0);
      } else if (a == "--input") {
        if (!value(o.input)) return false;
      } else if (a == "--output" || a == "-o") {
        if (!value(o.output)) return false;
      } else if (a == "--filter") {
        if (!value(o.filter)) return false;
      } else if (a == "--image") {
        if (!value(v)) return false;
        o.synth.image = v;
      } else if (a == "--size") {
        if (!value(v) || std::sscanf(v.c_str(), "%dx%d", &o.synth.width, &o.synth.height) != 2)
          return false;
      } else if (a == "--frames") {
        if (!value(v)) return false;
        o.synth.frames = std::stoi(v);
      } else if (a == "--sigma") {
        if (!value(v)) return false;
        o.synth.sigma = std::stod(v);
      } else if (a == "--seed") {
        if (!value(v)) return false;
        o.synth.seed = std::stoull(v);
      } else if (a == "--scene") {
        if (!value(v) || (v != "photo" && v != "cells")) return false;
        o.synth.scene = v == "cells" ? SynthScene::Cells : SynthScene::Photo;
      } else if (a == "--chroma") {
        if (!value(v) || (v != "average" && v != "point")) return false;
        o.synth.chroma = v == "point" ? ChromaSiting::Point : ChromaSiting::Average;
      } else if (a == "--hold-every") {
        if (!value(v)) return false;
        o.synth.hold_every = std::stoi(v);
        if (o.synth.hold_every < 0) return false;
      } else if (a == "--noisy-output") {
        if (!value(noisy_output)) return false;
      } else if (a == "--clean-output") {
        if (!value(o.clean_output)) return false;
      } else if (a == "--core") {
        if (!value(o.core_library)) return false;
      } else if (a == "--plugin") {
        if (!value(o.plugin)) return false;
      } else if (a == "--create-only") {
        o.create_only = true;
      } else if (a == "--exit-after") {
        if (!value(v)) return false;
        o.exit_after_ms = std::stoi(v);
        if (o.exit_after_ms < 0) return false;
      } else if (a == "--exit-from") {
        if (!value(o.exit_from)) return false;
        if (o.exit_from != "main" && o.exit_from != "worker" && o.exit_from != "signal")
          return false;
      } else if (a == "--exit-in-call") {
        o.exit_in_call = true;
      } else if (a == "--exit-after-thread") {
        if (!value(o.exit_after_thread) || o.exit_after_thread.empty()) return false;
      } else if (a.find('=') != std::string::npos && !a.starts_with("-")) {
        o.args.push_back(a);
      } else if (!a.starts_with("-") && o.input.empty()) {
        o.input = a;
      } else {
        return false;
      }
    } catch (const std::exception&) {
      return false;
    }
  }
  if (o.exit_in_call && (o.exit_after_ms < 0 || o.exit_from == "main")) return false;
  if (!o.exit_after_thread.empty() && !o.exit_in_call) return false;
  return o.synth.frames > 0;
}

// Whether a thread of this process has a name that contains `part`.
bool thread_named(const std::string& part) {
  DIR* tasks = opendir("/proc/self/task");
  if (tasks == nullptr) return false;
  bool found = false;
  while (const dirent* task = readdir(tasks)) {
    if (task->d_name[0] == '.') continue;
    std::ifstream comm(std::string("/proc/self/task/") + task->d_name + "/comm");
    std::string name;
    if (std::getline(comm, name) && name.find(part) != std::string::npos) {
      found = true;
      break;
    }
  }
  closedir(tasks);
  return found;
}

int fail(const std::string& message) {
  std::fflush(stdout);  // what was reported so far comes first
  std::fprintf(stderr, "lmx-denoise: %s\n", message.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  std::string noisy_output;
  if (!parse(argc, argv, o, noisy_output)) {
    usage(stderr);
    return 2;
  }

  Clip input;
  std::optional<Clip> clean;
  if (!o.input.empty()) {
    auto read = read_y4m(o.input);
    if (!read) return fail(read.error());
    input = std::move(*read);
  } else {
    auto made = make_synthetic(o.synth);
    if (!made) return fail(made.error());
    input = std::move(made->noisy);
    clean = std::move(made->clean);
    const std::string scene =
        o.synth.scene == SynthScene::Cells ? std::string("cells") : o.synth.image.string();
    std::printf("made %zu frames of %dx%d from %s, noise sigma %.2f, seed %llu\n",
                input.frames.size(), input.format.width, input.format.height, scene.c_str(),
                o.synth.sigma, static_cast<unsigned long long>(o.synth.seed));
    if (!noisy_output.empty()) {
      if (auto w = write_y4m(noisy_output, input); !w) return fail(w.error());
    }
    if (!o.clean_output.empty()) {
      if (auto w = write_y4m(o.clean_output, *clean); !w) return fail(w.error());
    }
  }

  if (o.exit_after_ms >= 0 && o.exit_from == "signal") {
    // Blocked before any thread starts, so every thread of the host, the
    // core's and the plug-in's inherit it and only the signal thread takes
    // the signal.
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
  auto host = Host::open(o.core_library, o.plugin);
  if (!host) return fail(host.error());
  auto source = (*host)->source(input);
  if (!source) return fail(source.error());
  const auto calling = Clock::now();
  if (o.exit_in_call) {
    // The exit comes while the main thread is inside the call (creating the
    // filter, opening the device), or inside the request after it.
    std::thread([&o] {
      if (!o.exit_after_thread.empty()) {
        // Looked for every tenth of a millisecond, for a minute at most.
        const auto limit = Clock::now() + std::chrono::minutes(1);
        while (!thread_named(o.exit_after_thread)) {
          if (Clock::now() > limit) {
            std::fprintf(stderr, "lmx-denoise: no thread named *%s* started\n",
                         o.exit_after_thread.c_str());
            _exit(3);
          }
          std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(o.exit_after_ms));
      std::printf("lmx.%s: exiting %d ms after the %s%s began, from the %s thread\n",
                  o.filter.c_str(), o.exit_after_ms,
                  o.exit_after_thread.empty() ? "filter call" : "thread ",
                  o.exit_after_thread.c_str(), o.exit_from.c_str());
      std::fflush(stdout);
      if (o.exit_from == "signal") {
        kill(getpid(), SIGTERM);
      } else {
        std::exit(0);
      }
    }).detach();
  }
  auto node = (*host)->call(o.filter, *source, o.args);
  if (o.exit_in_call) {
    // The exit is the other thread's, and may have refused the call: this
    // one waits whatever the call gave, as a host's main loop does, rather
    // than exit beside it.
    if (node) {
      (void)(*host)->frame(*node, 0);
    } else {
      std::fprintf(stderr, "lmx-denoise: %s\n", node.error().c_str());
    }
    for (;;) pause();
  }
  if (!node) return fail(node.error());
  if (o.create_only) {
    std::printf("lmx.%s: made in %.2f s, no frame asked\n", o.filter.c_str(),
                std::chrono::duration<double>(Clock::now() - calling).count());
    std::fflush(stdout);
    return 0;
  }
  if (o.exit_after_ms >= 0) {
    auto done = std::make_shared<std::atomic<bool>>(false);
    const auto announce = [&o, done] {
      std::printf(
          "lmx.%s: exiting %d ms after asking for frame 0 from the %s thread, the "
          "frame %s\n",
          o.filter.c_str(), o.exit_after_ms, o.exit_from.c_str(),
          done->load() ? "made" : "in flight");
      std::fflush(stdout);
    };
    if (o.exit_from == "worker") {
      // The exit comes from a thread of the host's while the main thread
      // waits inside the request, and stays there.
      std::thread([&o, announce] {
        std::this_thread::sleep_for(std::chrono::milliseconds(o.exit_after_ms));
        announce();
        std::exit(0);
      }).detach();
      (void)(*host)->frame(*node, 0);
      done->store(true);
      for (;;) pause();
    }
    // The request runs on a thread of its own, which the exit leaves where
    // it is, like the host's worker threads inside the filter.
    std::thread([&host, &node, done] {
      (void)(*host)->frame(*node, 0);
      done->store(true);
    }).detach();
    std::this_thread::sleep_for(std::chrono::milliseconds(o.exit_after_ms));
    announce();
    if (o.exit_from == "signal") {
      // The signal thread exits; this one waits as a host's main loop does.
      kill(getpid(), SIGTERM);
      for (;;) pause();
    }
    std::exit(0);
  }

  Clip output;
  output.format = input.format;
  const int count = (*host)->info(*node).numFrames;
  const bool tty = isatty(STDERR_FILENO) != 0;
  const auto start = Clock::now();
  auto last_report = start;
  auto first_done = start;
  for (int n = 0; n < count; ++n) {
    auto frame = (*host)->frame(*node, n);
    if (!frame) return fail("frame " + std::to_string(n) + ": " + frame.error());
    output.frames.push_back(std::move(*frame));
    const auto now = Clock::now();
    if (n == 0) first_done = now;
    // A progress line for runs long enough to wonder about.
    if (now - last_report > std::chrono::seconds(2) || (tty && n + 1 == count && n > 0)) {
      const double elapsed = std::chrono::duration<double>(now - start).count();
      std::fprintf(stderr, "%sframe %d/%d, %.2f fps%s", tty ? "\r" : "", n + 1, count,
                   (n + 1) / elapsed, tty ? "" : "\n");
      std::fflush(stderr);
      last_report = now;
    }
  }
  if (tty) std::fprintf(stderr, "\n");
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::printf("lmx.%s: %d frames of %dx%d in %.2f s, %.2f fps\n", o.filter.c_str(), count,
              input.format.width, input.format.height, seconds, count / seconds);
  // The first frame also pays for compiling kernels the cache does not hold.
  if (count > 1) {
    const double first = std::chrono::duration<double>(first_done - start).count();
    std::printf("first frame %.2f s, then %.2f fps\n", first, (count - 1) / (seconds - first));
  }

  if (clean) {
    std::printf("PSNR Y    before %.2f dB, after %.2f dB\n", psnr(*clean, input, 0, 0),
                psnr(*clean, output, 0, 0));
    std::printf("PSNR U, V before %.2f dB, after %.2f dB\n", psnr(*clean, input, 1, 2),
                psnr(*clean, output, 1, 2));
  }
  if (!o.output.empty()) {
    if (auto w = write_y4m(o.output, output); !w) return fail(w.error());
    std::printf("wrote %s\n", o.output.c_str());
  }
  return 0;
}
