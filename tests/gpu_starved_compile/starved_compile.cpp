// A kernel compile that runs out of memory on its compile thread, in a
// process that loaded the runtime at run time (as a host loads a plug-in):
// the compile must come back as an error value. The thread-local data the
// C++ runtime needs to throw is made lazily in such a process, and the C
// library ends the process when it cannot make it.
//
// The compile thread caps the process's address space at what it already
// has and takes every byte the heap still has free, then compiles a kernel
// nothing has compiled before; what it took is given back before the error
// is reported.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "backend.hpp"
#include "compile_thread.hpp"
#include "lumivex/gpu/client.hpp"

namespace {

using namespace lumivex::gpu;

KernelSpec kernel(float factor) {
  KernelSpec s;
  s.name = "starved_scale";
  s.group = {64, 1, 1};
  s.buffers = {{"data", ElemType::Float, Access::ReadWrite}};
  s.scalars = {{"n", ScalarType::Uint}};
  s.consts = {{"FACTOR", factor}};
  s.body = R"(
void kernel_main() {
  uint i = gl_GlobalInvocationID.x;
  if (i < n) data[i] = data[i] * FACTOR + sin(data[i]) * cos(FACTOR * data[i]);
}
)";
  return s;
}

// The process's address space in bytes, read without allocating.
size_t address_space() {
  const int fd = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char text[128] = {};
  const ssize_t n = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  if (n <= 0) return 0;
  return std::strtoull(text, nullptr, 10) * static_cast<size_t>(::sysconf(_SC_PAGESIZE));
}

// While it lives, no allocation succeeds: the address space may not grow,
// and every free byte of the heap is taken (chained through the blocks
// themselves, so keeping them allocates nothing).
class Starved {
 public:
  Starved() {
    ::getrlimit(RLIMIT_AS, &saved_);
    rlimit capped = saved_;
    capped.rlim_cur = address_space();
    limited_ = capped.rlim_cur != 0 && ::setrlimit(RLIMIT_AS, &capped) == 0;
    for (size_t size = size_t{1} << 26; size >= sizeof(void*); size /= 2) {
      while (void* p = std::malloc(size)) {
        *static_cast<void**>(p) = taken_;
        taken_ = p;
      }
    }
  }
  ~Starved() {
    while (taken_ != nullptr) {
      void* next = *static_cast<void**>(taken_);
      std::free(taken_);
      taken_ = next;
    }
    ::setrlimit(RLIMIT_AS, &saved_);
  }
  bool limited() const { return limited_; }

 private:
  rlimit saved_{};
  bool limited_ = false;
  void* taken_ = nullptr;
};

}  // namespace

// 0: the starved compile failed with an error value, written to `out`.
// 1: it compiled anyway (the starvation did not take). 2: no set-up.
extern "C" __attribute__((visibility("default"))) int lmx_compile_starved(char* out, size_t size) {
  auto write = [&](const std::string& text) { std::snprintf(out, size, "%s", text.c_str()); };
  const lumivex::gpu::detail::Compiler& compiler = lumivex::gpu::detail::vulkan_compiler();
  // The process-wide compiler is made by a first compile with memory to spare.
  const KernelSpec warm = kernel(2.0f);
  auto warm_source = compiler.generate(warm, 0, warm.key());
  if (!warm_source || !compile_offline(Backend::Vulkan, warm)) {
    write("the first compile failed");
    return 2;
  }
  const KernelSpec cold = kernel(3.0f);
  auto source = compiler.generate(cold, 0, cold.key());
  if (!source) {
    write("no source: " + source.error().chain());
    return 2;
  }
  bool limited = false;
  GpuResult<std::vector<std::byte>> blob = fault(GpuFault::Kind::Compile, "compile did not run");
  auto ran = lumivex::gpu::detail::run_with_stack(16u << 20, [&] {
    Starved starved;
    limited = starved.limited();
    blob = compiler.compile(cold, *source);
  });
  if (!limited) {
    write("the address space could not be capped");
    return 2;
  }
  if (!ran) {
    write(ran.error().debug());
    return 0;
  }
  if (!blob) {
    write(blob.error().debug());
    return 0;
  }
  write("compiled with no memory to spare");
  return 1;
}
