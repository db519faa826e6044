// lmx_stopped_child: the process the stop test stops. With the runtime's
// compile and device bounds set short (kBound), it stops itself (SIGSTOP, as
// a terminal's Ctrl-Z stops every thread of a process) inside a wait for a
// compile and inside a wait for a launch, says "stop me <phase>" as it does,
// and the test keeps it stopped for longer than the bound before it lets it
// go on. Each wait must end well, with the right result, and report how long
// it took on the wall clock, so the test knows the stop fell inside it.
//
// The bounds cover only the waits the test stops: the compiler's set-up and
// a first kernel's compiles (ours and the driver's) come before them, in a
// warm-up tried again while the short bound stops it on a loaded machine
// (the set-up alone took over 15 s there once).
//
// Where the stop falls is not left to timing, which a loaded machine upsets:
// the compile stops from the compile thread (the client's compile watch),
// while the creating thread waits for it; the launch stops from a thread of
// its own once the reading thread is waiting, on a launch sized on the spot
// to keep the device busy for kWorth. A launch that ended before its stop
// (the stopping thread came too late) is done again, larger.
//
// Arguments: the stop's length in milliseconds. Exit status 0 when every
// phase was stopped and ended well, 2 when there is no Vulkan CPU device, 1
// otherwise; what went wrong is on standard output.
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "lumivex/gpu/client.hpp"
#include "lumivex/gpu/config.hpp"

namespace {

using namespace lumivex::gpu;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Short beside the runtime's five minutes, long beside what a tested wait
// takes the CPU adapter on a loaded machine (a small kernel's compile, a
// launch of kWorth) without its stop. The compiler's set-up, which took over
// 5 s with the child one of 21 busy processes on a core, is the warm-up's.
constexpr auto kBound = 15s;
// A launch this long, unstopped, is what the test stops.
constexpr auto kWorth = 300ms;
// Warm-ups tried before the child gives up; each is bounded by kBound.
constexpr int kWarmUps = 8;
// Launches sized again after a stop came too late; each is twice the last.
constexpr int kAttempts = 8;
// How long the stopping thread lets the reading thread settle into its wait.
constexpr auto kSettle = 20ms;
constexpr uint32_t kItems = 64;
constexpr uint32_t kChainLines = 64;
constexpr uint32_t kSpinSteps = 4096;

void say(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

long long ms(Clock::duration d) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

// Stops the whole process until the test lets it go on; the line comes
// first, so the test knows to wait for the stop.
void stop_here(const char* phase) {
  say(std::string("stop me ") + phase);
  kill(getpid(), SIGSTOP);
}

// The scrambling step of both kernels, on the CPU.
uint32_t step(uint32_t h, uint32_t k) {
  h ^= h >> 15u;
  h *= 0x2c1b3c6du + 2u * k;
  return h;
}

// A kernel of a chain of kChainLines steps, written out, that no compiler can
// fold; it is compiled from source (the runtime's own configuration keeps no
// disk cache).
constexpr const char* kChainName = "stopped_chain";
KernelSpec chain_spec(const std::string& body) {
  KernelSpec s;
  s.name = kChainName;
  s.group = {64, 1, 1};
  s.buffers = {{"data", ElemType::Uint, Access::ReadWrite}};
  s.body = body;
  return s;
}
std::string chain_body() {
  std::string body = "void kernel_main() {\n  uint h = gl_GlobalInvocationID.x + 1u;\n";
  for (uint32_t k = 0; k < kChainLines; ++k) {
    body += "  h ^= h >> 15u;\n  h *= " + std::to_string(0x2c1b3c6du + 2u * k) + "u;\n";
  }
  return body + "  data[gl_GlobalInvocationID.x] = h;\n}\n";
}

// A kernel whose run grows with its workgroups: each invocation takes 4096
// steps and adds its result into element gl_LocalInvocationID.x.
KernelSpec spin_spec() {
  KernelSpec s;
  s.name = "stopped_spin";
  s.group = {64, 1, 1};
  s.buffers = {{"data", ElemType::Uint, Access::ReadWrite}};
  s.body = R"(
void kernel_main() {
  uint h = gl_GlobalInvocationID.x + 1u;
  for (uint k = 0u; k < 4096u; ++k) {  // kSpinSteps
    h ^= h >> 15u;
    h *= 0x2c1b3c6du + 2u * k;
  }
  atomicAdd(data[gl_LocalInvocationID.x], h);
}
)";
  return s;
}

std::vector<uint32_t> words(const std::vector<std::byte>& bytes) {
  std::vector<uint32_t> out(bytes.size() / 4);
  std::memcpy(out.data(), bytes.data(), out.size() * 4);
  return out;
}

// A kernel that the warm-up compiles and runs.
KernelSpec warm_up_spec() {
  KernelSpec s;
  s.name = "stopped_warm_up";
  s.group = {64, 1, 1};
  s.buffers = {{"data", ElemType::Uint, Access::ReadWrite}};
  s.body = "void kernel_main() { data[gl_GlobalInvocationID.x] = gl_GlobalInvocationID.x; }\n";
  return s;
}

// The compiler's set-up and a first kernel's compiles and run, outside the
// waits the test stops; a preparation or a read the short bound stopped is
// tried again (what it waited for runs on and ends). Whether it ended well.
bool warm_up(GpuClient& client, const BufferView& data) {
  for (int attempt = 0; attempt < kWarmUps; ++attempt) {
    auto kernel = client.prepare(warm_up_spec());
    if (!kernel) {
      say("warm-up: " + kernel.error().chain());
      continue;
    }
    const BufferView views[] = {data};
    if (auto ok = client.launch(*kernel, {1, 1, 1}, views, {}); !ok) {
      say("warm-up: launch: " + ok.error().chain());
      continue;
    }
    if (auto read = client.read_blocking(data); !read) {
      say("warm-up: read: " + read.error().chain());
      continue;
    }
    return true;
  }
  return false;
}

// A compile: the creating thread waits for the compile thread, which stops
// the process just before it compiles; then for the driver's own compile of
// the pipeline. Whether the stopped wait ended well.
bool stopped_compile(GpuClient& client, const BufferView& data, Clock::duration stop) {
  client.watch_compiles([](const KernelSpec& spec) {
    if (spec.name == kChainName) stop_here("compile");
  });
  const std::string body = chain_body();
  const auto start = Clock::now();
  auto kernel = client.prepare(chain_spec(body));
  const Clock::duration waited = Clock::now() - start;
  client.watch_compiles({});
  say("compile waited " + std::to_string(ms(waited)) + " ms" +
      (kernel ? "" : ": " + kernel.error().chain()));
  if (!kernel) return false;
  if (waited < stop) {
    say("compile: the stop did not fall inside the wait");
    return false;
  }
  const BufferView views[] = {data};
  if (auto ok = client.launch(*kernel, {1, 1, 1}, views, {}); !ok) {
    say("compile: launch: " + ok.error().chain());
    return false;
  }
  auto read = client.read_blocking(data);
  if (!read) {
    say("compile: read: " + read.error().chain());
    return false;
  }
  const std::vector<uint32_t> got = words(*read);
  for (uint32_t i = 0; i < kItems; ++i) {
    uint32_t h = i + 1;
    for (uint32_t k = 0; k < kChainLines; ++k) h = step(h, k);
    if (got[i] != h) {
      say("compile: element " + std::to_string(i) + " is wrong");
      return false;
    }
  }
  return true;
}

// What one launch of the device phase did: what went wrong (nothing when it
// ended well), how long the read waited on the wall clock, and its sums.
struct Outcome {
  std::string error;
  Clock::duration waited{};
  std::vector<uint32_t> sums{};
};

// A launch of `groups` and the read waiting for it; with `stop`, a thread of
// its own stops the process once the read is waiting, unless the read ended
// first.
Outcome spin_once(GpuClient& client, const PreparedKernel& spin, const BufferView& data,
                  uint32_t groups, bool stop) {
  const std::vector<std::byte> zero(kItems * 4);
  if (auto ok = client.write_bytes(data, zero); !ok) return {.error = ok.error().chain()};
  const BufferView views[] = {data};
  if (auto ok = client.launch(spin, {groups, 1, 1}, views, {}); !ok) {
    return {.error = ok.error().chain()};
  }
  std::atomic<bool> reading{false};
  std::atomic<bool> read{false};
  std::thread stopper;
  if (stop) {
    stopper = std::thread([&] {
      while (!reading.load()) std::this_thread::sleep_for(1ms);
      std::this_thread::sleep_for(kSettle);
      if (!read.load()) stop_here("device");
    });
  }
  const auto start = Clock::now();
  reading.store(true);
  auto got = client.read_blocking(data);
  read.store(true);
  const Clock::duration waited = Clock::now() - start;
  if (stopper.joinable()) stopper.join();
  if (!got) return {.error = got.error().chain(), .waited = waited};
  return {.error = {}, .waited = waited, .sums = words(*got)};
}

// A launch: the reading thread waits for the device. The launch grows until
// a read waits kWorth unstopped, then runs stopped; one whose stop came after
// its read is done again, twice as large. The first size's sums are
// checked on the CPU; a larger one's (the CPU takes as long as the device on
// all of its threads) against the same launch unstopped.
bool stopped_launch(GpuClient& client, const BufferView& data, Clock::duration stop) {
  auto spin = client.prepare(spin_spec());
  if (!spin) {
    say("spin: " + spin.error().chain());
    return false;
  }
  constexpr uint32_t kFirstGroups = 16;
  uint32_t groups = kFirstGroups;
  std::vector<uint32_t> want(kItems, 0);
  for (uint32_t g = 0; g < groups * kItems; ++g) {
    uint32_t h = g + 1;
    for (uint32_t k = 0; k < kSpinSteps; ++k) h = step(h, k);
    want[g % kItems] += h;
  }
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    for (;;) {
      const Outcome o = spin_once(client, *spin, data, groups, false);
      if (!o.error.empty()) {
        say("device unstopped at " + std::to_string(groups) + " groups: " + o.error);
        return false;
      }
      if (groups == kFirstGroups && o.sums != want) {
        say("device: the sums of the first launch are wrong");
        return false;
      }
      want = o.sums;
      if (o.waited >= kWorth) break;
      groups *= 2;
    }
    const Outcome o = spin_once(client, *spin, data, groups, true);
    say("device at " + std::to_string(groups) + " groups waited " + std::to_string(ms(o.waited)) +
        " ms" + (o.error.empty() ? "" : ": " + o.error));
    if (!o.error.empty()) return false;
    if (o.sums != want) {
      say("device: the sums are wrong");
      return false;
    }
    if (o.waited >= stop) return true;
    groups *= 2;  // the stop came after the read: a longer one
  }
  say("device: no stop fell inside a wait");
  return false;
}

int run(Clock::duration stop) {
  RuntimeConfig config = RuntimeConfig::defaults();
  config.device_wait_timeout = kBound;
  config.compile_timeout = kBound;
  if (auto ok = install_runtime_config(config); !ok) {
    say("cannot set the bounds: " + ok.error().chain());
    return 1;
  }
  auto client = GpuClient::open(Backend::Vulkan, {DeviceSelector::Kind::Cpu, 0});
  if (!client) {
    say("no Vulkan CPU device: " + client.error().chain());
    return 2;
  }
  auto data = client->alloc_bytes(kItems * 4);
  if (!data) {
    say("alloc: " + data.error().chain());
    return 1;
  }
  if (!warm_up(*client, data->whole())) {
    say("the warm-up did not end well in " + std::to_string(kWarmUps) + " attempts");
    return 1;
  }
  const bool compiled = stopped_compile(*client, data->whole(), stop);
  const bool ran = stopped_launch(*client, data->whole(), stop);
  return compiled && ran ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  // Ends with the test, even stopped: a test that is killed leaves nothing.
  const pid_t parent = getppid();
  if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent) return 1;
  if (argc != 2) {
    say("usage: lmx_stopped_child STOP_MS");
    return 1;
  }
  return run(std::chrono::milliseconds(std::atoll(argv[1])));
}
