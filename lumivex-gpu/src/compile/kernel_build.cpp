#include "compile/kernel_build.hpp"

#include <new>
#include <optional>
#include <string>

#include "backend/process_exit.hpp"
#include "cache/disk_cache.hpp"
#include "codegen/common.hpp"
#include "compile/compile_thread.hpp"
#include "lumivex/gpu/config.hpp"

namespace lumivex::gpu::compile {
namespace {

GpuResult<std::unique_ptr<backend::Kernel>> build(backend::DeviceKernels& device,
                                                  const KernelSpec& spec, uint32_t alias_mask,
                                                  const KernelKey& key, ClientBuilds& counters) {
  const backend::Compiler& compiler = device.compiler();
  auto source = compiler.generate(spec, alias_mask, key);
  if (!source) return std::unexpected(source.error());
  const RuntimeConfig& config = runtime_config();
  std::optional<KernelKey> disk_key;
  if (config.kernel_cache_dir) {
    disk_key = cache::disk_cache_key(device.props().backend, device.props().identity,
                                     compiler.identity(), *source);
    // Trusted on its header, key and checksum: the compiler checked the
    // module when it made it, before it was stored.
    if (auto blob =
            cache::disk_cache_load(*config.kernel_cache_dir, *disk_key, cache::kKernelFolder,
                                   config.on_untrusted_cache, spec.name)) {
      if (auto k = device.load(spec, *blob)) {
        counters.cache_loads.fetch_add(1);
        return k;
      }
      // A stored entry that does not load is recompiled and replaced.
    }
  }
  counters.compiling(spec);
  auto blob = compile_reported(compiler, device.props().backend, spec, *source);
  if (!blob) return std::unexpected(blob.error());
  counters.compiles.fetch_add(1);
  auto k = device.load(spec, *blob);
  if (!k) return std::unexpected(k.error());
  if (disk_key) (void)cache::disk_cache_store(*config.kernel_cache_dir, *disk_key, *blob);
  return k;
}

// The eight-lane groups must be aligned eighths of whole subgroups whose
// lanes the shuffles can read. A device that cannot promise it would run
// the kernel and return garbage, so it is refused by name, and the caller
// can try the next accelerator.
GpuResult<void> check_subgroups(const DeviceProps& p, const KernelSpec& spec) {
  const std::string need = "kernel " + spec.name + " needs ";
  if (spec.group.count() % 8 != 0) {
    return fault(GpuFault::Kind::InvalidArgument,
                 "kernel " + spec.name +
                     " uses eight-lane subgroups but its workgroup is not a multiple of 8");
  }
  const uint32_t ops = kSubgroupShuffle | kSubgroupShuffleRelative;
  if ((p.subgroup_ops & ops) != ops) {
    return fault(GpuFault::Kind::Unsupported,
                 need + "subgroup shuffles and relative shuffles in compute, which device " +
                     p.name + " does not offer");
  }
  if (p.subgroup_size < 8 || p.subgroup_size % 8 != 0) {
    return fault(GpuFault::Kind::Unsupported, need + "subgroups of a multiple of 8 lanes, device " +
                                                  p.name + " has " +
                                                  std::to_string(p.subgroup_size));
  }
  if (!p.full_subgroups) {
    return fault(GpuFault::Kind::Unsupported,
                 need + "full subgroups in compute, which device " + p.name + " cannot promise");
  }
  // Vulkan makes whole subgroups only of a workgroup whose x extent is a
  // multiple of the subgroup size; CUDA's warps are consecutive threads.
  if (p.backend == Backend::Vulkan && spec.group.x % p.subgroup_size != 0) {
    return fault(GpuFault::Kind::Unsupported,
                 need + "whole subgroups, but device " + p.name + " has subgroups of " +
                     std::to_string(p.subgroup_size) + " lanes, which do not divide its " +
                     std::to_string(spec.group.x) + " threads along x");
  }
  return {};
}

}  // namespace

GpuResult<void> check_limits(const DeviceProps& p, const KernelSpec& spec) {
  const uint64_t shared = spec.shared_bytes();
  if (shared > p.max_shared_bytes) {
    return fault(GpuFault::Kind::Limit,
                 "kernel " + spec.name + " needs " + std::to_string(shared) +
                     " bytes of shared memory per workgroup, the device offers " +
                     std::to_string(p.max_shared_bytes));
  }
  if (p.max_group_threads != 0 && spec.group.count() > p.max_group_threads) {
    return fault(GpuFault::Kind::Limit, "kernel " + spec.name + " needs " +
                                            std::to_string(spec.group.count()) +
                                            " threads per workgroup, the device offers " +
                                            std::to_string(p.max_group_threads));
  }
  if (p.max_push_constant_bytes != 0 && spec.argument_bytes() > p.max_push_constant_bytes) {
    const std::string what = spec.buffers_by_address
                                 ? " bytes of scalar arguments and buffer addresses"
                                 : " bytes of scalar arguments";
    return fault(GpuFault::Kind::Limit,
                 "kernel " + spec.name + " needs " + std::to_string(spec.argument_bytes()) + what +
                     ", the device offers " + std::to_string(p.max_push_constant_bytes));
  }
  if (spec.uses_subgroups) {
    if (auto ok = check_subgroups(p, spec); !ok) return ok;
  }
  if (spec.uses_int64() && !p.buffer_int64_atomics) {
    return fault(GpuFault::Kind::Unsupported,
                 "kernel " + spec.name +
                     " needs 64-bit integers and 64-bit atomic adds on storage buffers, which "
                     "device " +
                     p.name + " does not offer");
  }
  return {};
}

GpuResult<std::shared_ptr<backend::Kernel>> obtain_kernel(backend::DeviceKernels& device,
                                                          const KernelSpec& spec,
                                                          uint32_t alias_mask, const KernelKey& key,
                                                          ClientBuilds& counters) {
  // Made first: once memory has run out, no message can be made.
  GpuFault out_of_memory(GpuFault::Kind::OutOfMemory,
                         "building kernel " + spec.name + " ran out of host memory");
  bool built = false;
  auto kernel =
      device.table().get_or_build(key, [&]() -> GpuResult<std::unique_ptr<backend::Kernel>> {
        try {
          auto k = build(device, spec, alias_mask, key, counters);
          if (!k) return std::unexpected(k.error());
          (*k)->adopt(spec);
          (*k)->key = key;
          (*k)->alias_mask = alias_mask;
          built = true;
          return k;
        } catch (const std::bad_alloc&) {
          return std::unexpected(std::move(out_of_memory));
        }
      });
  if (built) device.loaded();
  return kernel;
}

GpuResult<std::vector<std::byte>> compile_reported(const backend::Compiler& compiler,
                                                   Backend backend, const KernelSpec& spec,
                                                   const std::string& source) {
  auto blob = compiler.compile(spec, source);
  if (blob) {
    // Checked once, here, before anything stores or loads it.
    auto checked = compiler.check_compiled(spec, *blob);
    if (checked) return blob;
    blob = std::unexpected(GpuFault(GpuFault::Kind::Compile, std::move(checked.error())));
  }
  if (const CompileFailureObserver& observer = runtime_config().on_compile_failure) {
    try {
      observer(CompileFailure{.backend = backend,
                              .kernel = spec.name,
                              .source = codegen::numbered_source(source),
                              .reason = blob.error().error()});
    } catch (...) {
      // Only a debug log is lost; the fault still says why.
    }
  }
  return blob;
}

GpuResult<void> set_up_compiler(const backend::Compiler& compiler) {
  if (compiler.is_set_up()) return compiler.set_up();
  const RuntimeConfig& config = runtime_config();
  auto outcome = std::make_shared<GpuResult<void>>(
      fault(GpuFault::Kind::Compile, "the compiler's set-up did not run"));
  const backend::Compiler* lives = &compiler;
  auto ran = run_with_stack(config.compile_thread_stack,
                            {.what = "the compiler's set-up kernel",
                             .run = [outcome, lives] { *outcome = lives->set_up(); }},
                            config.compile_timeout);
  if (!ran) return ran;
  // The set-up made the compiler's statics, whose destructors the exit runs
  // before a handler registered earlier: the exit's wait for the compile
  // threads must come before them.
  backend::guard_exit(true);
  return *outcome;
}

namespace {

// What the threads of one build_kernels call share; they may outlive the
// call when its bound runs out.
struct BuildJob {
  std::shared_ptr<backend::DeviceKernels> device;
  std::shared_ptr<ClientBuilds> counters;
  std::vector<backend::OwnedSpec> specs;
  std::vector<BuildRequest> requests;  // spec pointers into `specs`
  std::vector<GpuResult<std::shared_ptr<backend::Kernel>>> outcomes;
};

}  // namespace

GpuResult<std::vector<GpuResult<std::shared_ptr<backend::Kernel>>>> build_kernels(
    std::shared_ptr<backend::DeviceKernels> device, std::span<const BuildRequest> requests,
    std::shared_ptr<ClientBuilds> counters, size_t threads) {
  if (auto ready = set_up_compiler(device->compiler()); !ready) {
    return std::unexpected(ready.error());
  }
  auto job = std::make_shared<BuildJob>();
  job->device = std::move(device);
  job->counters = std::move(counters);
  job->specs.reserve(requests.size());
  job->requests.assign(requests.begin(), requests.end());
  job->outcomes.assign(requests.size(), fault(GpuFault::Kind::Compile, "compile did not run"));
  std::vector<CompileTask> tasks;
  tasks.reserve(requests.size());
  for (size_t i = 0; i < requests.size(); ++i) {
    job->specs.emplace_back(*requests[i].spec);
    job->requests[i].spec = &job->specs.back().get();
    tasks.push_back({.what = "kernel " + requests[i].spec->name, .run = [job, i] {
                       const BuildRequest& r = job->requests[i];
                       job->outcomes[i] = obtain_kernel(*job->device, *r.spec, r.alias_mask, r.key,
                                                        *job->counters);
                       if (job->outcomes[i]) {
                         job->counters->obtained(*job->device, *job->outcomes[i]);
                       }
                     }});
  }
  const RuntimeConfig& config = runtime_config();
  // While its compiles run, the caller feeds the driver's compiles of the
  // kernels already loaded (ClientBuilds::obtained). A feed that fails
  // loses only the head start: the driver compiles at the first dispatch.
  auto ran = run_tasks(config.compile_thread_stack, threads, std::move(tasks),
                       config.compile_timeout, [job] {
                         try {
                           (void)job->counters->feed_driver(*job->device);
                         } catch (...) {
                         }
                       });
  if (!ran) return std::unexpected(ran.error());
  return std::move(job->outcomes);
}

}  // namespace lumivex::gpu::compile
