/*
 * Fills a cache::CopyCompiler with two callbacks: one sets up the Vulkan compiler, the other
 * compiles a job's source on its own thread and passes the result back through a shared slot.
 */
#include "compile/copy_compiler.hpp"

#include <chrono>
#include <memory>
#include <string>

#include "backend/backend.hpp"
#include "codegen/glsl.hpp"
#include "compile/compile_thread.hpp"
#include "compile/kernel_build.hpp"
#include "lumivex/gpu/config.hpp"

namespace lumivex::gpu::compile {
namespace {

// Ten minutes: the largest kernel's optimised compile takes seconds, and a
// niced helper on a loaded machine may take minutes over it.
constexpr std::chrono::minutes kCompileBound{10};

}  // namespace

cache::CopyCompiler vulkan_copy_compiler() {
  return cache::CopyCompiler{
      .set_up = [] { return set_up_compiler(codegen::vulkan_compiler()); },
      .compile = [](const cache::CopyJob& job) -> GpuResult<std::vector<std::byte>> {
        const backend::Compiler& compiler = codegen::vulkan_compiler();
        // Only the name is filled in; every other field keeps its default.
        KernelSpec spec;
        spec.name = job.kernel;
        // Shared with the task, which may still write here after a timeout has ended this call.
        auto blob = std::make_shared<GpuResult<std::vector<std::byte>>>(
            fault(GpuFault::Kind::Compile, "the copy's compile did not run"));
        // Copied because `job` is only borrowed, and a timed-out compile may read the text after
        // the caller drops it.
        auto source = std::make_shared<const std::string>(job.source);
        auto owned_spec = std::make_shared<const KernelSpec>(spec);
        auto ran = run_with_stack(
            runtime_config().compile_thread_stack,
            {.what = "the optimised copy of kernel " + job.kernel,
             .run = [blob, source, owned_spec,
                     &compiler] { *blob = compiler.compile_optimised(*owned_spec, *source); }},
            kCompileBound);
        // Leaves without touching `*blob`, which a task still running may be writing.
        if (!ran) return std::unexpected(ran.error());
        return std::move(*blob);
      }};
}

}  // namespace lumivex::gpu::compile
