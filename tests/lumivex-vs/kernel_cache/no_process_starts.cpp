/*
 * Builds a classic BPF program instruction by instruction and gives it to seccomp, which then runs
 * it on each later system call of the calling thread and of threads made from it. Forbidden calls
 * jump to one shared trap at the end, which raises SIGSYS; the handler reports the call's number
 * and exits with status 5. Calls that match no test are allowed.
 */
#include "lumivex-vs/kernel_cache/no_process_starts.hpp"

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace lumivex::test::kernel_cache {
namespace {

#if defined(__x86_64__)
constexpr uint32_t kArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr uint32_t kArch = AUDIT_ARCH_AARCH64;
#else
constexpr uint32_t kArch = 0;
#endif

// Async-signal-safe: writes and ends the process.
void on_sigsys(int, siginfo_t* info, void*) {
  char text[64];
  size_t n = std::strlen(kStartedAProcess);
  std::memcpy(text, kStartedAProcess, n);
  char digits[12];
  size_t d = 0;
  // Digits come out lowest first and are copied back in reverse: 59 is stored as 9, 5 and written
  // as "start-process|59". The d == 0 test makes call 0 print one digit.
  for (unsigned v = static_cast<unsigned>(info->si_syscall); d == 0 || v != 0; v /= 10) {
    digits[d++] = static_cast<char>('0' + v % 10);
  }
  while (d > 0) text[n++] = digits[--d];
  text[n++] = '\n';
  (void)::write(STDERR_FILENO, text, n);
  ::_exit(5);
}

// A BPF program under construction, whose jumps to the trap are filled in
// once its end is known.
struct Program {
  std::vector<sock_filter> code;
  std::vector<size_t> to_trap_true, to_trap_false;

  void load(uint32_t offset) { code.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offset)); }
  void ret(uint32_t value) { code.push_back(BPF_STMT(BPF_RET | BPF_K, value)); }
  // Jumps `skip` instructions ahead unless the test holds.
  void skip_unless(uint16_t test, uint32_t k, uint8_t skip) {
    code.push_back(BPF_JUMP(BPF_JMP | test | BPF_K, k, 0, skip));
  }
  void trap_if(uint16_t test, uint32_t k) {
    to_trap_true.push_back(code.size());
    code.push_back(BPF_JUMP(BPF_JMP | test | BPF_K, k, 0, 0));
  }
  void trap_unless(uint16_t test, uint32_t k) {
    to_trap_false.push_back(code.size());
    code.push_back(BPF_JUMP(BPF_JMP | test | BPF_K, k, 0, 0));
  }
  void finish() {
    const size_t trap = code.size();
    ret(SECCOMP_RET_TRAP);
    // A BPF jump counts from the instruction after it: with the trap at 15, a jump at 1 needs 13.
    // Offsets are 8 bits wide, so the trap must stay within 255 instructions of each jump.
    for (const size_t at : to_trap_true) code[at].jt = static_cast<uint8_t>(trap - at - 1);
    for (const size_t at : to_trap_false) code[at].jf = static_cast<uint8_t>(trap - at - 1);
  }
};

}  // namespace

bool forbid_process_starts() {
  if (kArch == 0) return false;
  Program p;
  p.load(offsetof(seccomp_data, arch));
  // Call numbers differ between architectures, so this test must come before any test of the
  // number.
  p.trap_unless(BPF_JEQ, kArch);
  p.load(offsetof(seccomp_data, nr));
#if defined(__x86_64__)
  p.trap_if(BPF_JGE, 0x40000000);  // the x32 calls
#endif
  p.skip_unless(BPF_JEQ, __NR_clone3, 1);
  p.ret(SECCOMP_RET_ERRNO | ENOSYS);
  // The 3 skips the load, the test and the return below. The load replaces the call number, so
  // this branch must end in its own return.
  p.skip_unless(BPF_JEQ, __NR_clone, 3);
  p.load(offsetof(seccomp_data, args[0]));  // the flags' low word
  p.trap_unless(BPF_JSET, CLONE_THREAD);
  p.ret(SECCOMP_RET_ALLOW);
#ifdef __NR_fork
  p.trap_if(BPF_JEQ, __NR_fork);
#endif
#ifdef __NR_vfork
  p.trap_if(BPF_JEQ, __NR_vfork);
#endif
  p.trap_if(BPF_JEQ, __NR_execve);
  p.trap_if(BPF_JEQ, __NR_execveat);
  p.ret(SECCOMP_RET_ALLOW);
  p.finish();

  struct sigaction action {};
  action.sa_sigaction = on_sigsys;
  action.sa_flags = SA_SIGINFO;
  if (::sigaction(SIGSYS, &action, nullptr) != 0) return false;
  // Without this, the kernel refuses a filter from a process lacking CAP_SYS_ADMIN. It cannot be
  // undone.
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return false;
  sock_fprog program{.len = static_cast<unsigned short>(p.code.size()), .filter = p.code.data()};
  return ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &program) == 0;
}

}  // namespace lumivex::test::kernel_cache
