// lmx_stopped_child: the process the stop test stops. With the runtime's
// compile and device bounds set short (kBound), it prepares a kernel and
// waits for a launch, each sized to take at least kWorth, and says
// "stop me <phase>" right before each wait; the test then stops it
// (SIGSTOP) for longer than the bound and lets it go on. Each wait must end
// well, with the right result, and report how long it took on the wall
// clock, so the test knows the stop fell inside it. A wait the stop missed
// (it ended first) is done again, larger.
//
// Arguments: the stop's length in milliseconds. Exit status 0 when every
// phase was stopped and ended well, 2 when there is no Vulkan CPU device, 1
// otherwise; what went wrong is on standard output.
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "lumivex/gpu/client.hpp"
#include "lumivex/gpu/config.hpp"

namespace {

using namespace lumivex::gpu;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Short beside the runtime's five minutes, long beside what a wait here
// takes the CPU adapter on a loaded machine.
constexpr auto kBound = 5s;
// A wait this long, unstopped, is what the test stops.
constexpr auto kWorth = 300ms;
constexpr int kAttempts = 5;
constexpr uint32_t kItems = 64;
constexpr uint32_t kSpinSteps = 4096;

void say(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

long long ms(Clock::duration d) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

// The scrambling step of both kernels, on the CPU.
uint32_t step(uint32_t h, uint32_t k) {
  h ^= h >> 15u;
  h *= 0x2c1b3c6du + 2u * k;
  return h;
}

// A kernel whose compile grows with `lines`: a chain of that many steps,
// written out, that no compiler can fold. Named by `serial`, so each one is
// compiled afresh. A description views its body: the bodies live on here.
std::deque<std::string> bodies;
KernelSpec chain_spec(uint32_t lines, uint32_t serial) {
  KernelSpec s;
  s.name = "stopped_chain_" + std::to_string(serial);
  s.group = {64, 1, 1};
  s.buffers = {{"data", ElemType::Uint, Access::ReadWrite}};
  std::string body = "void kernel_main() {\n  uint h = gl_GlobalInvocationID.x + 1u;\n";
  for (uint32_t k = 0; k < lines; ++k) {
    body += "  h ^= h >> 15u;\n  h *= " + std::to_string(0x2c1b3c6du + 2u * k) + "u;\n";
  }
  body += "  data[gl_GlobalInvocationID.x] = h;\n}\n";
  s.body = bodies.emplace_back(std::move(body));
  return s;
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

// What one try of a phase did: what went wrong (nothing when it ended well)
// and how long its bounded wait took on the wall clock.
struct Outcome {
  std::string error;
  Clock::duration waited{};
};

// Runs `phase` unannounced, larger until its wait takes kWorth, then once
// announced for the stop. Whether a stopped wait ended well.
bool stopped(const char* name, Clock::duration stop, uint32_t size,
             const std::function<Outcome(uint32_t size)>& phase) {
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    for (;;) {
      const Outcome o = phase(size);
      if (!o.error.empty()) {
        say(std::string(name) + " unstopped at size " + std::to_string(size) + ": " + o.error);
        return false;
      }
      if (o.waited >= kWorth) break;
      size *= 2;
    }
    say(std::string("stop me ") + name);
    const Outcome o = phase(size);
    say(std::string(name) + " at size " + std::to_string(size) + " waited " +
        std::to_string(ms(o.waited)) + " ms" + (o.error.empty() ? "" : ": " + o.error));
    if (!o.error.empty()) return false;
    if (o.waited >= stop) return true;
    size *= 2;  // the stop came after the wait: a longer one
  }
  say(std::string(name) + ": no stop fell inside a wait");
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
  const BufferView views[] = {data->whole()};

  // A compile: the creating thread waits for the compile thread, then for
  // the driver's own compile of the pipeline.
  uint32_t serial = 0;
  const bool compiled = stopped("compile", stop, 64, [&](uint32_t lines) -> Outcome {
    const auto start = Clock::now();
    auto kernel = client->prepare(chain_spec(lines, ++serial));
    const Clock::duration waited = Clock::now() - start;
    if (!kernel) return {.error = kernel.error().chain(), .waited = waited};
    if (auto ok = client->launch(*kernel, {1, 1, 1}, views, {}); !ok) return {ok.error().chain()};
    auto read = client->read_blocking(data->whole());
    if (!read) return {read.error().chain()};
    const std::vector<uint32_t> got = words(*read);
    for (uint32_t i = 0; i < kItems; ++i) {
      uint32_t h = i + 1;
      for (uint32_t k = 0; k < lines; ++k) h = step(h, k);
      if (got[i] != h) return {"element " + std::to_string(i) + " is wrong"};
    }
    return {.error = {}, .waited = waited};
  });

  // A launch: the reading thread waits for the device.
  auto spin = client->prepare(spin_spec());
  if (!spin) {
    say("spin: " + spin.error().chain());
    return 1;
  }
  // The sums of a launch of `groups`, on the CPU.
  const auto sums = [](uint32_t groups) {
    std::vector<uint32_t> want(kItems, 0);
    for (uint32_t g = 0; g < groups * kItems; ++g) {
      uint32_t h = g + 1;
      for (uint32_t k = 0; k < kSpinSteps; ++k) h = step(h, k);
      want[g % kItems] += h;
    }
    return want;
  };
  // The CPU takes as long as the device takes on all of its threads, so the
  // large launches are checked against the same launch unstopped: the
  // sizing run before the stopped one.
  const std::vector<std::byte> zero(kItems * 4);
  uint32_t checked_groups = 0;
  std::vector<uint32_t> want;
  const bool ran = stopped("device", stop, 16, [&](uint32_t groups) -> Outcome {
    if (auto ok = client->write_bytes(data->whole(), zero); !ok) return {ok.error().chain()};
    if (auto ok = client->launch(*spin, {groups, 1, 1}, views, {}); !ok) {
      return {ok.error().chain()};
    }
    const auto start = Clock::now();
    auto read = client->read_blocking(data->whole());
    const Clock::duration waited = Clock::now() - start;
    if (!read) return {.error = read.error().chain(), .waited = waited};
    if (checked_groups == 0) {
      checked_groups = groups;
      want = sums(groups);
    } else if (groups != checked_groups) {
      checked_groups = groups;
      want = words(*read);
      return {.error = {}, .waited = waited};
    }
    if (words(*read) != want) return {"the sums are wrong"};
    return {.error = {}, .waited = waited};
  });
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
