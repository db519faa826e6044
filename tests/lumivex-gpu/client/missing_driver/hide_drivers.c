/* Preloaded into the missing-driver test: dlopen fails for the libraries
 * named in LMX_HIDE_LIBRARIES (comma-separated substrings of the path), as it
 * would on a machine without them, and forwards every other request. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdlib.h>
#include <string.h>

static int hidden(const char* file) {
  const char* list = getenv("LMX_HIDE_LIBRARIES");
  if (file == NULL || list == NULL) return 0;
  char buf[512];
  strncpy(buf, list, sizeof buf - 1);
  buf[sizeof buf - 1] = '\0';
  for (char* tok = strtok(buf, ","); tok != NULL; tok = strtok(NULL, ",")) {
    if (*tok != '\0' && strstr(file, tok) != NULL) return 1;
  }
  return 0;
}

void* dlopen(const char* file, int mode) {
  static void* (*real_dlopen)(const char*, int) = NULL;
  if (real_dlopen == NULL) {
    real_dlopen = (void* (*)(const char*, int))dlsym(RTLD_NEXT, "dlopen");
  }
  if (hidden(file)) return NULL;
  return real_dlopen(file, mode);
}
