// lmx_early_end_child MODE: a process whose exit the plug-in's handler must
// end early, and within its bound, whatever else holds on. It registers the
// handler as a host's first call into the plug-in does, writes "exiting" to
// its buffered standard output, sets up MODE and calls exit(STATUS):
//
//   held-lock     a thread waits for good inside guard_exit, holding the
//                 handler's own lock (the dynamic loader's lock, which
//                 guard_exit needs, is held by a library constructor that
//                 never returns on another thread); status 7
//   stdout-held   a host's call into the plug-in never returns, and another
//                 thread holds the standard output's lock for good; status 9
//   full-pipe     a host's call never returns, and the standard output holds
//                 more than its pipe, which no one reads, takes; status 11
//
// The line the handler writes says what was left; the test reads it, the
// status and whether the child ended at all.
#include <dlfcn.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "backend/process_exit.hpp"
#include "lumivex/gpu/host_call.hpp"

namespace {

using namespace std::chrono_literals;

[[noreturn]] void fail(const char* why) {
  std::fprintf(stderr, "lmx_early_end_child: %s\n", why);
  _exit(2);
}

// A host's call into the plug-in that never returns.
void call_that_never_returns() {
  std::thread([] {
    const lumivex::gpu::HostCall call;
    for (;;) pause();
  }).detach();
}

// Whether thread `tid` of this process sleeps (waits on a lock, here).
bool asleep(pid_t tid) {
  std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const size_t end = line.rfind(')');
  return end != std::string::npos && end + 2 < line.size() && line[end + 2] == 'S';
}

// Waits for `done`, at most a minute.
template <class Done>
void wait_for(Done done, const char* what) {
  const auto limit = std::chrono::steady_clock::now() + 60s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > limit) fail(what);
    std::this_thread::sleep_for(1ms);
  }
}

void hold_the_exit_lock() {
  int blocked[2];
  if (pipe(blocked) != 0) fail("no pipe");
  setenv("LMX_BLOCKER_FD", std::to_string(blocked[1]).c_str(), 1);
  std::thread([] { (void)dlopen(LMX_BLOCKER, RTLD_NOW); }).detach();
  char byte = 0;
  if (read(blocked[0], &byte, 1) != 1) fail("the blocking library did not load");
  std::atomic<pid_t> guard{0};
  std::thread([&guard] {
    guard.store(gettid());
    lumivex::gpu::backend::guard_exit(true);
  }).detach();
  wait_for([&] { return guard.load() != 0; }, "the guarding thread did not start");
  // Asleep once it waits for the loader's lock, holding the exit's.
  wait_for([&] { return asleep(guard.load()); }, "the guarding thread did not block");
}

void hold_stdout() {
  std::atomic<bool> held{false};
  std::thread([&held] {
    flockfile(stdout);
    held.store(true);
    for (;;) pause();
  }).detach();
  wait_for([&] { return held.load(); }, "the standard output was not taken");
}

void fill_stdout() {
  static char buffer[1 << 20];
  std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
  const std::string chunk(1024, 'x');
  for (int i = 0; i < 512; ++i) std::fputs(chunk.c_str(), stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) fail("usage: lmx_early_end_child held-lock|stdout-held|full-pipe");
  const std::string mode = argv[1];
  lumivex::gpu::backend::guard_exit();
  std::fputs("exiting\n", stdout);
  if (mode == "held-lock") {
    hold_the_exit_lock();
    std::exit(7);
  }
  call_that_never_returns();
  if (mode == "stdout-held") {
    hold_stdout();
    std::exit(9);
  }
  if (mode == "full-pipe") {
    fill_stdout();
    std::exit(11);
  }
  fail("unknown mode");
}
