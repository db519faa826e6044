// A host that creates one filter (NL4D unless named) through the real VapourSynth core with
// its address space capped, for host_memory_test, which runs it as a child
// process per limit. It loads the core, the plug-in and a 64x48 4:2:0 clip
// first, then caps its address space at what it holds plus the headroom
// given, and creates the filter.
//
// What it prints on standard output: "filter", or "error" and the host's
// message on the next lines. A crash prints "lmx-crash" lines on standard
// error: the signal, the faulting address, the call stack's return addresses
// and the process's memory map, from which the test tells whose code it was.
//
// Usage: lmx_limited_create HEADROOM_MIB [FILTER] (0: no cap; FILTER NL4D or
// NLMeans, NL4D when not given). Exit status: 0 filter,
// 3 error, 2 the set-up before the cap failed, 4 this host's own code (its
// maps, strings and output, not the core's or the plug-in's) ran out of
// memory under the cap, which says nothing about the plug-in.
#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <ucontext.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "lumivex-vs/host_fixture.hpp"
#include "lumivex-vs/test_clip.hpp"

namespace {

using namespace lumivex::test;

// Signal-safe output: write(2) only.
void put(const char* text) {
  const size_t n = std::strlen(text);
  for (size_t done = 0; done < n;) {
    const ssize_t w = ::write(STDERR_FILENO, text + done, n - done);
    if (w <= 0) return;
    done += static_cast<size_t>(w);
  }
}

void put_hex(const char* label, uintptr_t value) {
  char text[64];
  char* p = text;
  for (const char* l = label; *l != '\0';) *p++ = *l++;
  *p++ = ' ';
  char digits[17];
  int n = 0;
  do {
    digits[n++] = "0123456789abcdef"[value & 0xf];
    value >>= 4;
  } while (value != 0);
  while (n > 0) *p++ = digits[--n];
  *p++ = '\n';
  *p = '\0';
  put(text);
}

void copy_maps() {
  const int fd = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer - 1);
    if (n <= 0) break;
    buffer[n] = '\0';
    put(buffer);
  }
  ::close(fd);
}

// Reports where the process died, then dies of the same signal. A report
// that itself hangs (the unwinder waiting on a lock the crash held) is cut
// short by the alarm.
void on_crash(int sig, siginfo_t*, void* context) {
  ::alarm(20);
  put_hex("lmx-crash signal", static_cast<uintptr_t>(sig));
  const auto* uc = static_cast<const ucontext_t*>(context);
  put_hex("lmx-crash pc", static_cast<uintptr_t>(uc->uc_mcontext.gregs[REG_RIP]));
  void* frames[128];
  const int n = ::backtrace(frames, 128);
  for (int i = 0; i < n; ++i) put_hex("lmx-crash frame", reinterpret_cast<uintptr_t>(frames[i]));
  put("lmx-crash maps\n");
  copy_maps();
  put("lmx-crash end\n");
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

void install_crash_report() {
  // The unwinder is loaded now, not inside the handler.
  void* warm[4];
  (void)::backtrace(warm, 4);
  static char alternate[256 * 1024];
  stack_t stack{};
  stack.ss_sp = alternate;
  stack.ss_size = sizeof alternate;
  ::sigaltstack(&stack, nullptr);
  struct sigaction action {};
  action.sa_sigaction = on_crash;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  for (int sig : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT}) ::sigaction(sig, &action, nullptr);
}

size_t address_space() {
  FILE* statm = std::fopen("/proc/self/statm", "r");
  if (statm == nullptr) return 0;
  unsigned long long pages = 0;
  const int read = std::fscanf(statm, "%llu", &pages);
  std::fclose(statm);
  return read == 1 ? static_cast<size_t>(pages) * static_cast<size_t>(::sysconf(_SC_PAGESIZE)) : 0;
}

[[noreturn]] void finish(int status, const std::string& out) {
  std::fputs(out.c_str(), stdout);
  std::fflush(stdout);
  // Nothing is torn down under the cap: only creation is under test.
  ::_exit(status);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: %s HEADROOM_MIB [FILTER]\n", argv[0]);
    return 2;
  }
  const std::string filter = argc == 3 ? argv[2] : "NL4D";
  const unsigned long long headroom_mib = std::strtoull(argv[1], nullptr, 10);
  install_crash_report();
  auto api = host_api();
  if (!api) finish(2, "set-up: " + api.error() + "\n");
  auto core = Core::create(*api);
  if (!core) finish(2, "set-up: " + core.error() + "\n");
  auto plugin = load_plugin(*core, plugin_path(), "lmx");
  if (!plugin) finish(2, "set-up: " + plugin.error() + "\n");
  ClipSpec spec = yuv(8, 1, 1);
  spec.width = 64;
  spec.height = 48;
  spec.frames = 8;
  VSNode* clip = make_clip(*core, spec);

  if (headroom_mib != 0) {
    const size_t held = address_space();
    rlimit cap{};
    cap.rlim_cur = held + headroom_mib * 1024 * 1024;
    cap.rlim_max = cap.rlim_cur;
    if (held == 0 || ::setrlimit(RLIMIT_AS, &cap) != 0) finish(2, "set-up: no cap\n");
  }
  // Under the cap this host's own allocations (the argument map, the copied
  // error text, the output) can fail too: an uncaught std::bad_alloc would
  // abort in this host's code and read as a crash of ours. Its message is a
  // literal, written without allocating.
  try {
    auto node = call_filter(*core, *plugin, filter.c_str(), clip, {});
    if (!node) finish(3, "error\n" + node.error() + "\n");
  } catch (const std::bad_alloc&) {
    static constexpr char kOutOfMemory[] = "the test host ran out of memory\n";
    (void)::write(STDOUT_FILENO, kOutOfMemory, sizeof kOutOfMemory - 1);
    ::_exit(4);
  }
  finish(0, "filter\n");
}
