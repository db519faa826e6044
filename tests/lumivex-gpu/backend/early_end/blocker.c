/* Loaded by the early-end child on a thread of its own: its constructor,
 * which the dynamic loader runs holding its own lock, says so on the file
 * descriptor LMX_BLOCKER_FD names and never returns, so every later call
 * that needs the loader's lock (dladdr, dlopen) waits for good. */
#include <stdlib.h>
#include <unistd.h>

__attribute__((constructor)) static void block_the_loader(void) {
  const char* fd = getenv("LMX_BLOCKER_FD");
  if (fd != NULL) (void)!write(atoi(fd), "b", 1);
  for (;;) pause();
}
