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
#include <optional>
#include <string>

#include "backend/backend.hpp"
#include "codegen/glsl.hpp"
#include "compile/compile_thread.hpp"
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

// While it lives, no allocation succeeds beyond `room` bytes: the address
// space may not grow, and every other free byte of the heap is taken
// (chained through the blocks themselves, so keeping them allocates
// nothing).
class Starved {
 public:
  explicit Starved(size_t room = 0) {
    // Kept through a volatile: the compiler may drop an allocation freed
    // unused.
    void* volatile kept = room != 0 ? std::malloc(room) : nullptr;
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
    std::free(kept);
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

// Compiles `spec` on a compile thread while a Starved with `room` lives:
// the outcome, or nothing when the address space could not be capped. An
// error from the thread itself counts as the compile's.
std::optional<GpuResult<std::vector<std::byte>>> compile_starved(const KernelSpec& spec,
                                                                 size_t room) {
  const lumivex::gpu::backend::Compiler& compiler = lumivex::gpu::codegen::vulkan_compiler();
  auto source = compiler.generate(spec, 0, spec.key());
  if (!source) return std::unexpected(source.error());
  bool limited = false;
  GpuResult<std::vector<std::byte>> blob = fault(GpuFault::Kind::Compile, "compile did not run");
  auto ran = lumivex::gpu::compile::run_with_stack(16u << 20,
                                                   {"kernel " + spec.name,
                                                    [&] {
                                                      Starved starved(room);
                                                      limited = starved.limited();
                                                      blob = compiler.compile(spec, *source);
                                                    }},
                                                   std::chrono::minutes(5));
  if (!limited) return std::nullopt;
  if (!ran) return std::unexpected(ran.error());
  return blob;
}

}  // namespace

// 0: the starved compile failed with an error value that says memory ran
// out, written to `out`. 1: it compiled anyway (the starvation did not
// take), or its error gave another reason. 2: no set-up. The compiler is set
// up by a first compile with memory to spare, so the starved compile is an
// ordinary one, given a little room so that it runs out inside the compiler.
extern "C" __attribute__((visibility("default"))) int lmx_compile_starved(char* out, size_t size) {
  auto write = [&](const std::string& text) { std::snprintf(out, size, "%s", text.c_str()); };
  // The process-wide compiler is made by a first compile with memory to spare.
  if (!compile_offline(Backend::Vulkan, kernel(2.0f))) {
    write("the first compile failed");
    return 2;
  }
  auto blob = compile_starved(kernel(3.0f), 64 * 1024);
  if (!blob) {
    write("the address space could not be capped");
    return 2;
  }
  if (!*blob) {
    write(blob->error().debug());
    // The compiler reports an allocation failing inside it as an internal
    // error with an empty log: the error must still say why.
    return blob->error().kind() == GpuFault::Kind::OutOfMemory ? 0 : 1;
  }
  write("compiled with no memory to spare");
  return 1;
}

// The compiler's own set-up starved: the process's first compile runs with a
// little room, enough to enter the compiler and run out inside its set-up,
// where it holds a process-wide lock. It must fail with an error value, and
// a later compile with memory to spare must come back (compiled, or failed
// for the set-up's reason) instead of waiting on that lock for ever.
// 0: both came back as above, written to `out`. 1: the starved compile
// succeeded. 2: no set-up.
extern "C" __attribute__((visibility("default"))) int lmx_set_up_starved(char* out, size_t size) {
  auto write = [&](const std::string& text) { std::snprintf(out, size, "%s", text.c_str()); };
  auto starved = compile_starved(kernel(5.0f), 64 * 1024);
  if (!starved) {
    write("the address space could not be capped");
    return 2;
  }
  if (*starved) {
    write("compiled with no memory to spare");
    return 1;
  }
  const std::string starved_text = starved->error().debug();
  // Waits on a lock left held, if one was: the test's time limit then fails it.
  auto later = compile_offline(Backend::Vulkan, kernel(6.0f));
  write("starved: " + starved_text +
        "\nlater: " + (later ? std::string("compiled") : later.error().debug()));
  return 0;
}
