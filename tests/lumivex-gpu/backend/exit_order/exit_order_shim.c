/* Preloaded into the exit-order tests: records, in order, every registration
 * of an exit handler (on_exit, which only lumivex's exit handler uses) and of
 * a static's destructor (__cxa_atexit, which the C++ runtime calls as each
 * static is made), so a test can name what was registered after the
 * handler's latest registration: an exit on a thread other than the main one
 * destroys those before the handler runs, beneath whatever still uses them.
 *
 * lmx_handler_registrations() says how many times the handler was
 * registered (0: the shim sees nothing, and a test must not take that for a
 * pass); lmx_registered_after_handler(out, size) writes one line per
 * registration since the latest ("LIBRARY+0xOFFSET on thread TID") and
 * returns how many there were. With LMX_EXIT_ORDER_REPORT naming a file, a
 * call of exit() writes that report there first, for child processes.
 * Registrations of a sanitizer runtime's own (AddressSanitizer adds one
 * after each) are left out. Nothing here allocates: registrations come
 * during the process's start, before malloc may be usable. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdatomic.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

enum { kMaxEntries = 1 << 16 };

struct entry {
  void* func;
  pid_t thread;
  int handler; /* an on_exit registration */
};

static struct entry entries[kMaxEntries];
static atomic_size_t used;
static atomic_size_t handler_count;
static atomic_size_t latest_handler; /* index + 1 of the latest on_exit; 0: none */

static void record(void* func, int handler) {
  const size_t at = atomic_fetch_add(&used, 1);
  if (at >= kMaxEntries) return;
  entries[at].func = func;
  entries[at].thread = gettid();
  entries[at].handler = handler;
  if (handler) {
    atomic_fetch_add(&handler_count, 1);
    size_t seen = atomic_load(&latest_handler);
    while (seen < at + 1 && !atomic_compare_exchange_weak(&latest_handler, &seen, at + 1)) {
    }
  }
}

int __cxa_atexit(void (*func)(void*), void* arg, void* dso) {
  static int (*real)(void (*)(void*), void*, void*);
  if (real == NULL) real = (int (*)(void (*)(void*), void*, void*))dlsym(RTLD_NEXT, "__cxa_atexit");
  record((void*)func, 0);
  return real(func, arg, dso);
}

int on_exit(void (*func)(int, void*), void* arg) {
  static int (*real)(void (*)(int, void*), void*);
  if (real == NULL) real = (int (*)(void (*)(int, void*), void*))dlsym(RTLD_NEXT, "on_exit");
  record((void*)func, 1);
  return real(func, arg);
}

size_t lmx_handler_registrations(void) { return atomic_load(&handler_count); }

static int from_sanitizer(const char* library) {
  static const char* const runtimes[] = {"libasan", "libtsan", "libubsan", "liblsan"};
  for (size_t i = 0; i < sizeof runtimes / sizeof runtimes[0]; ++i) {
    if (strstr(library, runtimes[i]) != NULL) return 1;
  }
  return 0;
}

size_t lmx_registered_after_handler(char* out, size_t size) {
  size_t end = atomic_load(&used);
  if (end > kMaxEntries) end = kMaxEntries;
  const size_t start = atomic_load(&latest_handler);
  size_t count = 0, written = 0;
  if (size > 0) out[0] = '\0';
  for (size_t i = start == 0 ? end : start; i < end; ++i) {
    if (entries[i].handler) continue;
    Dl_info info;
    const char* library = "?";
    size_t offset = (size_t)entries[i].func;
    if (dladdr(entries[i].func, &info) != 0 && info.dli_fname != NULL) {
      library = info.dli_fname;
      offset = (size_t)((char*)entries[i].func - (char*)info.dli_fbase);
    }
    if (from_sanitizer(library)) continue;
    ++count;
    if (written < size) {
      const int n = snprintf(out + written, size - written, "%s+0x%zx on thread %d\n", library,
                             offset, (int)entries[i].thread);
      if (n > 0) written += (size_t)n;
      if (written >= size) written = size;
    }
  }
  return count;
}

void exit(int status) {
  static void (*real)(int);
  if (real == NULL) real = (void (*)(int))dlsym(RTLD_NEXT, "exit");
  const char* path = getenv("LMX_EXIT_ORDER_REPORT");
  if (path != NULL && *path != '\0') {
    static char report[1 << 16];
    const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd >= 0) {
      const size_t after = lmx_registered_after_handler(report, sizeof report);
      char head[128];
      const int n = snprintf(head, sizeof head, "handler registrations %zu, registered after %zu\n",
                             lmx_handler_registrations(), after);
      if (n > 0) (void)!write(fd, head, (size_t)n);
      (void)!write(fd, report, strlen(report));
      close(fd);
    }
  }
  real(status);
  __builtin_unreachable();
}
