/* A host that loads the runtime at run time, as a frame server loads a
 * plug-in, and has it compile a kernel with no memory to spare. Passes when
 * the compile comes back as an error; a process killed on the way fails. */
#include <dlfcn.h>
#include <stdio.h>

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s <library>\n", argv[0]);
    return 2;
  }
  void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (library == NULL) {
    fprintf(stderr, "cannot load %s: %s\n", argv[1], dlerror());
    return 2;
  }
  int (*compile_starved)(char*, size_t) =
      (int (*)(char*, size_t))dlsym(library, "lmx_compile_starved");
  if (compile_starved == NULL) {
    fprintf(stderr, "no lmx_compile_starved in %s\n", argv[1]);
    return 2;
  }
  char message[4096];
  const int outcome = compile_starved(message, sizeof message);
  printf("%s\n", message);
  if (outcome != 0) return 1;
  printf("the starved compile came back as an error\n");
  return 0;
}
