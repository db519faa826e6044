// GLSL generation: the dialect's names become GLSL declarations and macros;
// the body is copied unchanged.
#include "codegen/glsl.hpp"

#include <shaderc/shaderc.h>

#include <atomic>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <variant>

#include "backend/backend.hpp"
#include "codegen/common.hpp"
#include "codegen/spirv_array_args.hpp"
#include "codegen/spirv_interface.hpp"

namespace lumivex::gpu::codegen {
namespace {

// Bumped when the generated text changes shape, so cached kernels of an older
// generator are not reused.
constexpr int kGeneratorVersion = 1;

// The dialect's spellings in GLSL.
constexpr const char* kMacros = R"(#define INOUT(T) inout T
#define ARRAY_PARAM(T, name, N) inout T name[N]
#define PRECISE precise
#define UNROLL [[unroll]]
#define ATOMIC_ADD(array, index, value) atomicAdd(array[index], (value))
)";

// Eight-lane groups are the aligned groups of eight subgroup invocations.
// Vulkan does not promise that subgroups take the invocations in workgroup
// order, so work is mapped by local_unit(), which numbers the invocations
// subgroup by subgroup; the pipeline requires full subgroups (the front end
// checks the device can), so local_unit() is a permutation of the local
// indices and the eight units 8g .. 8g + 7 shuffle with one another.
constexpr const char* kSubgroupMacros = R"(uint lane8() { return gl_SubgroupInvocationID & 7u; }
uint subgroup_lane() { return gl_SubgroupInvocationID; }
uint local_unit() { return gl_SubgroupID * gl_SubgroupSize + gl_SubgroupInvocationID; }
#define shuffle8(x, lane) subgroupShuffle((x), (gl_SubgroupInvocationID & ~7u) | (uint(lane) & 7u))
#define shuffle8_xor(x, mask) subgroupShuffleXor((x), uint(mask) & 7u)
#define shuffle8_up(x, d) subgroupShuffle((x), lane8() >= uint(d) ? gl_SubgroupInvocationID - uint(d) : gl_SubgroupInvocationID)
#define shuffle8_down(x, d) subgroupShuffle((x), lane8() + uint(d) <= 7u ? gl_SubgroupInvocationID + uint(d) : gl_SubgroupInvocationID)
)";

// Words GLSL reserves that are ordinary identifiers in C++ and CUDA, so a
// dialect name may be one of them (a buffer called `input`, say). Such a name
// is declared as lmx_<name> and the body reaches it through a #define placed
// after every generated declaration. The qualifiers the generator itself
// emits after that point (inout, precise) are left out.
bool glsl_reserved(std::string_view name) {
  static constexpr std::string_view kWords[] = {
      "active",   "asm",      "attribute",     "buffer",    "cast",      "centroid", "coherent",
      "common",   "discard",  "external",      "filter",    "fixed",     "flat",     "goto",
      "half",     "highp",    "input",         "interface", "invariant", "layout",   "lowp",
      "mediump",  "noinline", "noperspective", "output",    "partition", "patch",    "precision",
      "readonly", "resource", "restrict",      "sample",    "shared",    "smooth",   "subroutine",
      "superp",   "uniform",  "varying",       "writeonly"};
  for (std::string_view w : kWords) {
    if (w == name) return true;
  }
  return false;
}

}  // namespace

std::string glsl_name(const std::string& name) {
  return glsl_reserved(name) ? "lmx_" + name : name;
}

GpuResult<std::string> generate_glsl(const KernelSpec& spec, uint32_t alias_mask,
                                     const KernelKey& key) {
  if (auto named = check_names(spec); !named) return std::unexpected(named.error());
  if (spec.group.x == 0 || spec.group.y == 0 || spec.group.z == 0) {
    return fault(GpuFault::Kind::Compile, "kernel '" + spec.name + "': empty workgroup");
  }
  std::string s;
  s.reserve(4096 + spec.body.size());
  s += "// kernel " + spec.name + " key " + key.hex() + "\n";
  s += "#version 450\n";
  s += "#extension GL_EXT_control_flow_attributes : enable\n";
  if (spec.buffers_by_address) s += "#extension GL_EXT_buffer_reference : require\n";
  if (spec.uses_subgroups) {
    s += "#extension GL_KHR_shader_subgroup_basic : require\n";
    s += "#extension GL_KHR_shader_subgroup_shuffle : require\n";
  }
  if (spec.uses_int64()) {
    s += "#extension GL_EXT_shader_explicit_arithmetic_types_int64 : require\n";
    s += "#extension GL_EXT_shader_atomic_int64 : require\n";
  }
  s += "layout(local_size_x = " + std::to_string(spec.group.x) +
       ", local_size_y = " + std::to_string(spec.group.y) +
       ", local_size_z = " + std::to_string(spec.group.z) + ") in;\n";

  for (const ConstValue& c : spec.consts) {
    auto text = const_value_text(c);
    if (!text) return std::unexpected(text.error().context("kernel '" + spec.name + "'"));
    s += "#define " + c.name + " " + *text + "\n";
  }
  s += kMacros;
  if (spec.uses_subgroups) s += kSubgroupMacros;

  // A buffer reached by address is a buffer-reference type whose one member
  // is the array; its address travels first in the push constants (8 bytes,
  // aligned, ahead of the 4-byte scalars) and the body's name becomes a
  // macro for the array behind it. Loads and stores keep their element's
  // alignment, which the front end checks every bound address has.
  for (size_t i = 0; i < spec.buffers.size(); ++i) {
    const BufferParam& b = spec.buffers[i];
    if (b.texels && !spec.buffers_by_address) {
      s += "layout(set = 0, binding = " + std::to_string(i) + ") uniform samplerBuffer " +
           kTexelsPrefix + b.name + ";\n";
      continue;
    }
    if (spec.buffers_by_address) {
      s += "layout(buffer_reference, std430, buffer_reference_align = " +
           std::to_string(elem_size(b.elem)) + ") ";
    } else {
      s += "layout(std430, set = 0, binding = " + std::to_string(i) + ") ";
    }
    // A binding that may alias another must not promise exclusive access.
    if (i >= 32 || (alias_mask & (1u << i)) == 0) s += "restrict ";
    if (b.access == Access::ReadOnly) s += "readonly ";
    if (b.access == Access::WriteOnly) s += "writeonly ";
    if (spec.buffers_by_address) {
      s += std::string("buffer ") + kReferenceBlockPrefix + b.name + " { " +
           elem_glsl_name(b.elem) + " lmx_elements[]; };\n";
    } else {
      s += std::string("buffer ") + kBufferBlockPrefix + b.name + " { " + elem_glsl_name(b.elem) +
           " " + glsl_name(b.name) + "[]; };\n";
    }
  }
  const bool addresses = spec.buffers_by_address && !spec.buffers.empty();
  if (!spec.scalars.empty() || addresses) {
    s += std::string("layout(push_constant, std430) uniform ") + kScalarsBlock + " {\n";
    if (addresses) {
      for (const BufferParam& b : spec.buffers) {
        s += std::string("  ") + kReferenceBlockPrefix + b.name + " lmx_ref_" + b.name + ";\n";
      }
    }
    for (const ScalarParam& p : spec.scalars) {
      s += "  " + std::string(scalar_type_name(p.type)) + " " + glsl_name(p.name) + ";\n";
    }
    s += "};\n";
  }
  for (const SharedParam& sh : spec.shared) {
    if (sh.count == 0) {
      return fault(GpuFault::Kind::Compile,
                   "kernel '" + spec.name + "': shared array " + sh.name + " is empty");
    }
    s += "shared " + std::string(elem_glsl_name(sh.elem)) + " " + glsl_name(sh.name) + "[" +
         std::to_string(sh.count) + "];\n";
  }
  auto rename = [&](const std::string& name) {
    if (glsl_reserved(name)) s += "#define " + name + " lmx_" + name + "\n";
  };
  for (const BufferParam& b : spec.buffers) {
    if (spec.buffers_by_address) {
      s += "#define " + b.name + " lmx_ref_" + b.name + ".lmx_elements\n";
    } else if (!b.texels) {
      rename(b.name);
    }
    // Every read-only buffer is read by name_at(i) too, so that a body reads
    // a buffer one way whether it is compiled to read texels or not (a client
    // compiles texel reads as storage buffers where the device's texel
    // buffers are too small). One read as texels is read only so: `name` is
    // declared only where it is a storage buffer.
    if (b.access == Access::ReadOnly) {
      if (!b.texels || spec.buffers_by_address) {
        s += "#define " + b.name + "_at(i) (" + b.name + "[(i)])\n";
      } else {
        s +=
            "#define " + b.name + "_at(i) (texelFetch(" + kTexelsPrefix + b.name + ", int(i)).x)\n";
      }
    }
  }
  for (const ScalarParam& p : spec.scalars) rename(p.name);
  for (const SharedParam& sh : spec.shared) rename(sh.name);
  for (std::string_view inc : spec.includes) {
    s += inc;
    s += "\n";
  }
  s += spec.body;
  s += "\nvoid main() { kernel_main(); }\n";
  return s;
}

namespace {

// shaderc's C++ wrapper does not check its allocations: options or a result
// that could not be allocated come back null and are read through. So the C
// interface, with every allocation checked.
struct OptionsRelease {
  void operator()(shaderc_compile_options_t o) const { shaderc_compile_options_release(o); }
};
struct ResultRelease {
  void operator()(shaderc_compilation_result_t r) const { shaderc_result_release(r); }
};
using Options = std::unique_ptr<shaderc_compile_options, OptionsRelease>;
using CompileResult = std::unique_ptr<shaderc_compilation_result, ResultRelease>;

// Every kernel compiles with these, the front end's set-up included: it
// builds glslang's tables for exactly this version and target.
Options make_options() {
  Options options(shaderc_compile_options_initialize());
  if (!options) return options;
  shaderc_compile_options_set_source_language(options.get(), shaderc_source_language_glsl);
  shaderc_compile_options_set_target_env(options.get(), shaderc_target_env_vulkan,
                                         shaderc_env_version_vulkan_1_1);
  shaderc_compile_options_set_target_spirv(options.get(), shaderc_spirv_version_1_3);
  // No SPIR-V optimisation, since every driver optimises the code again
  // (Mesa's NIR and LLVM on the CPU adapter), and spirv-opt's loop unrolling
  // and redundancy elimination took 6.6 of the 7.3 s of the largest kernel's
  // compile, with no gain in its run time there. What costs a driver most in
  // this form, the copies of arrays around calls, goes in our own pass.
  shaderc_compile_options_set_optimization_level(options.get(), shaderc_optimization_level_zero);
  return options;
}

CompileResult compile(shaderc_compiler_t compiler, const std::string& source, const char* file,
                      const Options& options) {
  return CompileResult(shaderc_compile_into_spv(
      compiler, source.data(), source.size(), shaderc_compute_shader, file, "main", options.get()));
}

const char* status_name(shaderc_compilation_status s) {
  switch (s) {
    case shaderc_compilation_status_success:
      return "success";
    case shaderc_compilation_status_invalid_stage:
      return "invalid stage";
    case shaderc_compilation_status_compilation_error:
      return "compilation error";
    case shaderc_compilation_status_internal_error:
      return "internal error";
    case shaderc_compilation_status_null_result_object:
      return "null result object";
    case shaderc_compilation_status_invalid_assembly:
      return "invalid assembly";
    case shaderc_compilation_status_validation_error:
      return "validation error";
    case shaderc_compilation_status_transformation_error:
      return "transformation error";
    case shaderc_compilation_status_configuration_error:
      return "configuration error";
  }
  return "unknown status";
}

// Why a compile failed, in words: the compiler's log, or what its status
// means when it logged nothing. shaderc turns every exception inside the
// compiler into an internal error with no log, and with exceptions on that
// is an allocation failing, so it is named as running out of memory.
GpuFault failure(const std::string& what, const shaderc_compilation_result_t result) {
  const shaderc_compilation_status status = shaderc_result_get_compilation_status(result);
  const char* raw = shaderc_result_get_error_message(result);
  std::string log = raw != nullptr ? raw : "";
  while (!log.empty() && (log.back() == '\n' || log.back() == ' ')) log.pop_back();
  if (status == shaderc_compilation_status_internal_error) {
    std::string message = what +
                          " ran out of host memory (the GLSL compiler stopped on an "
                          "internal error, which is how it reports an allocation failing)";
    if (!log.empty()) message += ": " + log;
    return GpuFault(GpuFault::Kind::OutOfMemory, message);
  }
  if (log.empty()) log = std::string("the GLSL compiler reports ") + status_name(status);
  return GpuFault(GpuFault::Kind::Compile, what + " failed:\n" + log);
}

// The process's GLSL front end. glslang builds its tables of built-ins at
// its first compile, under a process-wide lock that it takes and releases by
// hand; an allocation failing in between (shaderc catches the exception)
// leaves the lock held by a thread that has moved on, and every later compile
// of the process waits on it for ever. So the front end is made, and its
// tables built by one small compile, once and before any other compile runs:
// after that, compiles take the lock only to find the tables built. A set-up
// that failed inside glslang may have left the lock held, so glslang is
// never entered again and every compile fails with the set-up's reason.
struct FrontEnd {
  std::mutex mutex;  // held while the set-up runs
  std::atomic<bool> settled{false};
  shaderc_compiler_t compiler = nullptr;  // never released: compile threads may outlive anything
  std::optional<GpuFault> failure;        // the settled set-up's, for good
};

FrontEnd& front_end() {
  static FrontEnd* const f = new FrontEnd();
  return *f;
}

constexpr const char* kSetUpKernel = R"(#version 450
layout(local_size_x = 1) in;
layout(std430, set = 0, binding = 0) buffer Data { uint data[]; };
void main() { data[gl_GlobalInvocationID.x] += 1u; }
)";

// Runs with f.mutex held. Settles the front end unless it failed before
// glslang was entered, which a later call may try again.
GpuResult<void> set_up(FrontEnd& f) {
  // Made first: once memory has run out, no message can be made.
  GpuFault stuck(GpuFault::Kind::OutOfMemory,
                 "the GLSL compiler ran out of host memory while setting itself up, and cannot "
                 "be used again in this process: no Vulkan kernel compiles until it restarts "
                 "with more memory");
  GpuFault short_of_memory(GpuFault::Kind::OutOfMemory,
                           "the GLSL compiler could not be set up: out of host memory");
  const std::string setting_up = "setting up the GLSL compiler";
  const std::string file = "lmx_set_up.comp";
  if (f.compiler == nullptr) {
    try {
      f.compiler = shaderc_compiler_initialize();
    } catch (...) {
      // The exception left glslang's process set-up, which holds its lock.
      f.failure = std::move(stuck);
      f.settled.store(true);
      return std::unexpected(*f.failure);
    }
    // Its own allocation failed before glslang was entered.
    if (f.compiler == nullptr) return std::unexpected(std::move(short_of_memory));
  }
  Options options = make_options();
  if (!options) return std::unexpected(std::move(short_of_memory));
  CompileResult result = compile(f.compiler, kSetUpKernel, file.c_str(), options);
  // shaderc allocates its result before it enters glslang.
  if (!result) return std::unexpected(std::move(short_of_memory));
  const shaderc_compilation_status status = shaderc_result_get_compilation_status(result.get());
  if (status == shaderc_compilation_status_internal_error) {
    f.failure = std::move(stuck);
  } else if (status != shaderc_compilation_status_success) {
    f.failure = failure(setting_up, result.get());
  }
  f.settled.store(true);
  if (f.failure) return std::unexpected(*f.failure);
  return {};
}

// The front end, set up on the first call; the set-up's failure for good
// once settled.
GpuResult<shaderc_compiler_t> glsl_front_end() {
  FrontEnd& f = front_end();
  if (!f.settled.load()) {
    std::lock_guard lock(f.mutex);
    if (!f.settled.load()) {
      if (auto ok = set_up(f); !ok) return std::unexpected(ok.error());
    }
  }
  if (f.failure) return std::unexpected(*f.failure);
  return f.compiler;
}

}  // namespace

GpuResult<void> set_up_glsl() {
  auto compiler = glsl_front_end();
  if (!compiler) return std::unexpected(compiler.error());
  return {};
}

bool glsl_is_set_up() { return front_end().settled.load(); }

GpuResult<std::vector<std::byte>> compile_glsl(const KernelSpec& spec, const std::string& source) {
  const std::string what = "compiling kernel " + spec.name + " for Vulkan";
  // Made first: once memory has run out, no message can be made.
  GpuFault out_of_memory(GpuFault::Kind::OutOfMemory, what + " ran out of host memory");
  auto compiler = glsl_front_end();
  if (!compiler) return std::unexpected(compiler.error().context(what));
  Options options = make_options();
  if (!options) return std::unexpected(std::move(out_of_memory));
  const std::string file = spec.name + ".comp";
  CompileResult result = compile(*compiler, source, file.c_str(), options);
  if (!result) return std::unexpected(std::move(out_of_memory));
  if (shaderc_result_get_compilation_status(result.get()) != shaderc_compilation_status_success) {
    return std::unexpected(failure(what, result.get()));
  }
  const size_t bytes = shaderc_result_get_length(result.get());
  std::vector<uint32_t> words(bytes / sizeof(uint32_t));
  if (!words.empty()) std::memcpy(words.data(), shaderc_result_get_bytes(result.get()), bytes);
  const ArraysInPlace rewritten = pass_arrays_in_place(words);
  std::vector<std::byte> out(rewritten.words.size() * sizeof(uint32_t));
  if (!out.empty()) std::memcpy(out.data(), rewritten.words.data(), out.size());
  return out;
}

Result<void> check_compiled_spirv(const KernelSpec& spec, std::span<const std::byte> module) {
  if (auto fits = check_spirv_interface(spec, module); !fits) {
    return std::unexpected(
        std::move(fits.error())
            .context("kernel " + spec.name + "'s compiled module fails the interface check"));
  }
  if (auto valid = validate_spirv(module); !valid) {
    return std::unexpected(
        std::move(valid.error())
            .context("kernel " + spec.name + "'s compiled module fails SPIR-V validation"));
  }
  return {};
}

std::string glsl_compiler_identity() {
  unsigned int version = 0, revision = 0;
  shaderc_get_spv_version(&version, &revision);
  return "shaderc spv" + std::to_string(version) + "." + std::to_string(revision) +
         " glsl450 vulkan1.1 spirv1.3 O=zero arrays-in-place gen" +
         std::to_string(kGeneratorVersion);
}

namespace {

class GlslCompiler final : public backend::Compiler {
 public:
  GpuResult<std::string> generate(const KernelSpec& spec, uint32_t alias_mask,
                                  const KernelKey& key) const override {
    return generate_glsl(spec, alias_mask, key);
  }
  std::string identity() const override { return glsl_compiler_identity(); }
  GpuResult<void> set_up() const override { return set_up_glsl(); }
  bool is_set_up() const override { return glsl_is_set_up(); }
  Result<void> check_compiled(const KernelSpec& spec,
                              std::span<const std::byte> blob) const override {
    return check_compiled_spirv(spec, blob);
  }
  GpuResult<std::vector<std::byte>> compile(const KernelSpec& spec,
                                            const std::string& source) const override {
    return compile_glsl(spec, source);
  }
};

}  // namespace

const backend::Compiler& vulkan_compiler() {
  static const GlslCompiler compiler;
  return compiler;
}

}  // namespace lumivex::gpu::codegen
