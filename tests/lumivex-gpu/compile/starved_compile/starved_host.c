/* A host that loads the runtime at run time, as a frame server loads a
 * plug-in, and has it compile a kernel with no memory to spare: an ordinary
 * compile, or with "set-up" the process's first, which sets the compiler up.
 * Passes when the compile comes back as an error; a process killed on the
 * way fails, and so does one that hangs (the test's time limit). */
#include <dlfcn.h>
#include <stdio.h>

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    fprintf(stderr, "usage: %s <library> [set-up]\n", argv[0]);
    return 2;
  }
  const char* entry = argc == 3 ? "lmx_set_up_starved" : "lmx_compile_starved";
  void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (library == NULL) {
    fprintf(stderr, "cannot load %s: %s\n", argv[1], dlerror());
    return 2;
  }
  int (*compile_starved)(char*, size_t) = (int (*)(char*, size_t))dlsym(library, entry);
  if (compile_starved == NULL) {
    fprintf(stderr, "no %s in %s\n", entry, argv[1]);
    return 2;
  }
  char message[4096];
  const int outcome = compile_starved(message, sizeof message);
  printf("%s\n", message);
  if (outcome != 0) return 1;
  printf("the starved compile came back as an error\n");
  return 0;
}
