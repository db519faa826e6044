// Built into every test program of the vulkan label in an AddressSanitizer
// build (tests/CMakeLists.txt), and into nothing else: keeps the Vulkan
// driver and the validation layer loaded until the process ends. Depends on
// nothing of ours. Runs once, before main, on the main thread.
//
// Without it the loader unloads them when the last instance goes, or at the
// exit, and LeakSanitizer, which checks after that, finds the blocks they
// keep for the process's lifetime with stacks through a module that is no
// longer mapped: frames it cannot name, which no suppression can match
// without matching ours as well. Opened here first with RTLD_NODELETE, the
// loader's later dlopen of the same file gets this object, whose code stays
// mapped, so tests/sanitizers/leaks.supp names those frames by their library
// and LeakSanitizer still checks every block our code allocates.
#include <dlfcn.h>

#include <initializer_list>

namespace {

[[gnu::constructor]] void keep_vulkan_libraries_loaded() {
  // The sonames: the same files the loader opens from the ICD and layer
  // manifests. A library that is missing here is missing for the loader too.
  for (const char* name : {"libvulkan_lvp.so", "libVkLayer_khronos_validation.so"}) {
    (void)dlopen(name, RTLD_LAZY | RTLD_LOCAL | RTLD_NODELETE);
  }
}

}  // namespace
