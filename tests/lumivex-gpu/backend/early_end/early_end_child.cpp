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
//   setting-up    a thread of its own exits while another marks the driver
//                 as making its statics (DriverStaticsInMaking); status 5
//   setting-up-main
//                 the same, the main thread exiting, whose own registration
//                 runs the handler first; status 5
//   priming       a thread of its own waits as the priming waits for its
//                 compile (wait_registering_exit_handler, in a stretch marked
//                 as the driver's), while another, standing for the driver's
//                 queue thread, makes a static as LLVM does mid-compile; once
//                 the wait registered the handler again after it, a third
//                 thread exits; status 5. That static's destructor, run
//                 before the handler, writes "destroyed beneath the
//                 compile" and ends the process with status 99
//
// The line the handler writes says what was left; the test reads it, the
// status and whether the child ended at all.
#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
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

template <class Done>
void wait_for(Done done, const char* what);

// A host's call into the plug-in that never returns, counted before this
// returns.
void call_that_never_returns() {
  static std::atomic<bool> counted{false};
  std::thread([] {
    const lumivex::gpu::HostCall call;
    counted.store(true);
    for (;;) pause();
  }).detach();
  wait_for([] { return counted.load(); }, "the host's call did not begin");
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

// Its buffer, set before anything is written, holds all of it.
char stdout_buffer[1 << 20];

// A static of the driver's made mid-compile: destroyed before the handler
// runs, beneath the compile still using it, where a driver would crash.
struct DriverStatic {
  ~DriverStatic() {
    static const char kLine[] = "lmx_early_end_child: destroyed beneath the compile\n";
    (void)!write(STDERR_FILENO, kLine, sizeof kLine - 1);
    _exit(99);
  }
};

// The priming's wait, on a thread of its own, for a compile that never ends,
// during which the compile's thread makes a static; the exit comes from a
// third thread once the wait has registered the handler after that static.
[[noreturn]] void exit_during_priming() {
  static std::atomic<bool> made{false};
  static std::atomic<int> slices_after{0};  // slices of the wait begun since
  std::thread([] {
    const lumivex::gpu::backend::DriverStaticsInMaking making;
    std::thread([] {
      static DriverStatic made_mid_compile;
      (void)&made_mid_compile;
      made.store(true);
      for (;;) pause();
    }).detach();
    // A compile that never ends: each slice of the wait only passes.
    const auto compiling = [](std::chrono::nanoseconds slice) {
      if (made.load()) slices_after.fetch_add(1);
      std::this_thread::sleep_for(slice);
      return false;
    };
    lumivex::gpu::backend::WaitBound bound(std::chrono::minutes(2));
    (void)lumivex::gpu::backend::wait_registering_exit_handler(bound, compiling);
    fail("the wait ended");
  }).detach();
  // The wait registers the handler after each slice: a slice begun after the
  // static was made, and the next one begun, had one in between.
  wait_for([] { return slices_after.load() >= 2; }, "the wait did not go on");
  std::thread([] { std::exit(5); }).detach();
  for (;;) pause();
}

void fill_stdout() {
  const std::string chunk(1024, 'x');
  for (int i = 0; i < 512; ++i) std::fputs(chunk.c_str(), stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    fail(
        "usage: lmx_early_end_child "
        "held-lock|stdout-held|full-pipe|setting-up|setting-up-main|priming");
  }
  const std::string mode = argv[1];
  if (mode == "full-pipe") std::setvbuf(stdout, stdout_buffer, _IOFBF, sizeof stdout_buffer);
  lumivex::gpu::backend::guard_exit();
  std::fputs("exiting\n", stdout);
  if (mode == "setting-up" || mode == "setting-up-main") {
    std::atomic<bool> marked{false};
    std::thread([&marked] {
      const lumivex::gpu::backend::DriverStaticsInMaking making;
      marked.store(true);
      for (;;) pause();
    }).detach();
    wait_for([&] { return marked.load(); }, "the driver was not marked");
    if (mode == "setting-up-main") std::exit(5);
    std::thread([] { std::exit(5); }).detach();
    for (;;) pause();
  }
  if (mode == "priming") exit_during_priming();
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
