// The pipeline compiled ahead of a kernel's first launch is the one every
// launch uses, whatever the planes it reads as texels. The CPU adapter
// compiles a pipeline that reads texels once for each kind of texel buffer
// bound at its dispatch (vulkan/texel_class.hpp); before every buffer and
// view was given the one kind the early compiles bind, the first launch on
// a float plane of 1024x576 or 2048x1080 (0x240000 and 0x870000 bytes: bits
// 8 to 15 of the range all zero) compiled the kernel again.
//
// The driver's compiles are counted where they begin: lavapipe makes one
// LLVM module a compiled variant, named "cs<shader>_variant<n>" (n counts the
// shader's variants from 0), whether or not its disk cache then serves the
// code. This program defines the LLVM function that makes a module, which
// the driver's calls find before LLVM's own (the program exports it), and
// passes each call on to LLVM. A kernel reading planes of each size, in a
// ring of three and alone (a view to its buffer's end), and a plane whose
// buffer's size is a power of two, is compiled ahead of its first launch
// (begin_compiles, then finish_compiles) and launched on each: its shader
// has one variant, made by the compile ahead, and the launches make none.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <link.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "lumivex-gpu/codegen/dialect_kernels.hpp"
#include "lumivex-gpu/vulkan/vulkan_fixture.hpp"

namespace {

using CreateModule = void* (*)(const char*, void*);

// LLVM's own function, in the LLVM library the driver loaded.
CreateModule llvm_create_module() {
  static const CreateModule real = [] {
    std::string library;
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* out) -> int {
          const char* slash = std::strrchr(info->dlpi_name, '/');
          const char* base = slash != nullptr ? slash + 1 : info->dlpi_name;
          if (std::strncmp(base, "libLLVM-", 8) != 0 && std::strncmp(base, "libLLVM.so", 10) != 0)
            return 0;
          *static_cast<std::string*>(out) = info->dlpi_name;
          return 1;
        },
        &library);
    void* handle = library.empty() ? nullptr : dlopen(library.c_str(), RTLD_LAZY | RTLD_NOLOAD);
    void* f = handle != nullptr ? dlsym(handle, "LLVMModuleCreateWithNameInContext") : nullptr;
    if (f == nullptr) {
      // Only the driver calls this, from LLVM's library: it is loaded.
      std::fprintf(stderr, "texel_variants_test: LLVM's module function not found\n");
      std::abort();
    }
    // Kept open: the driver holds the library for the process's life.
    return reinterpret_cast<CreateModule>(f);
  }();
  return real;
}

std::mutex& modules_mutex() {
  static std::mutex m;
  return m;
}

std::vector<std::string>& modules_made() {
  static std::vector<std::string> names;
  return names;
}

}  // namespace

// The driver's call to LLVM, recorded and passed on.
extern "C" void* LLVMModuleCreateWithNameInContext(const char* name, void* context) {
  {
    std::lock_guard lock(modules_mutex());
    modules_made().emplace_back(name != nullptr ? name : "");
  }
  return llvm_create_module()(name, context);
}

namespace lumivex::test::vulkan {
namespace {

using codegen::dialect::texels_kernel;
using codegen::dialect::texels_ref;

// A compute shader's variant, from its module's name.
struct Variant {
  unsigned shader = 0;
  unsigned variant = 0;
};

// The compute variants made since `from` modules were.
std::vector<Variant> variants_since(size_t from) {
  std::lock_guard lock(modules_mutex());
  std::vector<Variant> out;
  const std::vector<std::string>& names = modules_made();
  for (size_t i = from; i < names.size(); ++i) {
    Variant v;
    int end = 0;
    if (std::sscanf(names[i].c_str(), "cs%u_variant%u%n", &v.shader, &v.variant, &end) == 2 &&
        static_cast<size_t>(end) == names[i].size()) {
      out.push_back(v);
    }
  }
  return out;
}

size_t modules_so_far() {
  std::lock_guard lock(modules_mutex());
  return modules_made().size();
}

struct Plane {
  uint32_t width, height;
};

using TexelVariantsTest = VulkanTest;

TEST_F(TexelVariantsTest, TheFirstLaunchesUseThePipelineCompiledAhead) {
  if (!client_.props().traits.texel_variants_by_size_class) {
    LMX_MISSING("the device's driver keys no variants by the texel buffer's kind: " +
                client_.props().name);
  }
  ASSERT_TRUE(client_.props().texel_bindings);
  const gpu::KernelSpec spec = texels_kernel();
  const size_t before = modules_so_far();
  auto prepared = client_.prepare(spec);
  ASSERT_TRUE(prepared.has_value()) << prepared.error().debug();
  ASSERT_TRUE(prepared->spec().buffers[0].texels);
  client_.begin_compiles();
  auto compiled = client_.finish_compiles();
  ASSERT_TRUE(compiled.has_value()) << compiled.error().debug();
  const std::vector<Variant> ahead = variants_since(before);
  ASSERT_EQ(ahead.size(), 1u) << "the compile ahead made one variant";
  EXPECT_EQ(ahead[0].variant, 0u);

  const size_t launched = modules_so_far();
  // 1024x512: a plane alone in a buffer whose size is a power of two.
  for (const Plane p : {Plane{640, 360}, Plane{1024, 576}, Plane{2048, 1080}, Plane{1024, 512}}) {
    SCOPED_TRACE(std::to_string(p.width) + "x" + std::to_string(p.height));
    const uint32_t n = p.width * p.height;
    const uint64_t bytes = uint64_t{n} * 4;
    std::vector<float> ring(3 * size_t{n});
    for (size_t i = 0; i < ring.size(); ++i) ring[i] = static_cast<float>(i % 251) * 0.25f;
    std::vector<float> plain(n);
    for (uint32_t i = 0; i < n; ++i) plain[i] = static_cast<float>(i % 13) * 0.5f;
    const gpu::GpuBuffer ring_buffer = upload(ring);
    const gpu::GpuBuffer alone = upload(std::vector<float>(ring.begin(), ring.begin() + n));
    const gpu::GpuBuffer other = upload(plain);
    const gpu::GpuBuffer out = zeros(bytes);
    struct Read {
      const char* where;
      gpu::BufferView view;
      size_t first;  // its first value in `ring`
    };
    for (const Read& r : {Read{"the ring's first plane", ring_buffer.view(0, bytes), 0},
                          Read{"the ring's last plane", ring_buffer.view(2 * bytes, bytes), 2 * n},
                          Read{"a plane alone", alone.whole(), 0}}) {
      SCOPED_TRACE(r.where);
      run(spec, {(n + 63) / 64, 1, 1}, {r.view, other.whole(), out.whole()}, {n});
      const std::vector<float> input(ring.begin() + r.first, ring.begin() + r.first + n);
      EXPECT_EQ(read<float>(out), texels_ref(input, plain));
    }
  }
  ASSERT_TRUE(client_.wait_all().has_value());
  EXPECT_EQ(variants_since(launched).size(), 0u) << "the launches compiled the kernel again";
}

}  // namespace
}  // namespace lumivex::test::vulkan
