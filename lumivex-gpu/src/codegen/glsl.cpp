// GLSL generation: the dialect's names become GLSL declarations and macros;
// the body is copied unchanged.
#include "codegen/glsl.hpp"

#include <shaderc/shaderc.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <type_traits>
#include <variant>

#include "backend.hpp"
#include "codegen/common.hpp"

namespace lumivex::gpu {
namespace codegen {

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

std::string glsl_name(const std::string& name) {
  return glsl_reserved(name) ? "lmx_" + name : name;
}

std::string numbered(std::string_view source) {
  std::string out;
  size_t line = 1;
  size_t start = 0;
  while (start <= source.size()) {
    const size_t end = source.find('\n', start);
    const size_t stop = end == std::string_view::npos ? source.size() : end;
    char prefix[16];
    std::snprintf(prefix, sizeof prefix, "%5zu | ", line++);
    out += prefix;
    out.append(source.substr(start, stop - start));
    out += '\n';
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return out;
}

}  // namespace

GpuResult<std::string> generate_glsl(const KernelSpec& spec, uint32_t alias_mask,
                                     const KernelKey& key) {
  if (!is_identifier(spec.name)) return std::unexpected(bad_name(spec, "kernel", spec.name));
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
  s += "layout(local_size_x = " + std::to_string(spec.group.x) +
       ", local_size_y = " + std::to_string(spec.group.y) +
       ", local_size_z = " + std::to_string(spec.group.z) + ") in;\n";

  for (const ConstValue& c : spec.consts) {
    if (!is_identifier(c.name))
      return std::unexpected(bad_name(spec, "compile-time value", c.name));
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
    if (!is_identifier(b.name)) return std::unexpected(bad_name(spec, "buffer", b.name));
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
      s += "buffer LmxRef_" + b.name + " { " + elem_glsl_name(b.elem) + " lmx_elements[]; };\n";
    } else {
      s += "buffer LmxBuffer_" + b.name + " { " + elem_glsl_name(b.elem) + " " + glsl_name(b.name) +
           "[]; };\n";
    }
  }
  const bool addresses = spec.buffers_by_address && !spec.buffers.empty();
  if (!spec.scalars.empty() || addresses) {
    s += "layout(push_constant, std430) uniform LmxScalars {\n";
    if (addresses) {
      for (const BufferParam& b : spec.buffers) {
        s += "  LmxRef_" + b.name + " lmx_ref_" + b.name + ";\n";
      }
    }
    for (const ScalarParam& p : spec.scalars) {
      if (!is_identifier(p.name)) return std::unexpected(bad_name(spec, "scalar", p.name));
      s += "  " + std::string(scalar_type_name(p.type)) + " " + glsl_name(p.name) + ";\n";
    }
    s += "};\n";
  }
  for (const SharedParam& sh : spec.shared) {
    if (!is_identifier(sh.name)) return std::unexpected(bad_name(spec, "shared array", sh.name));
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
    } else {
      rename(b.name);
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

std::unexpected<GpuFault> out_of_memory(const KernelSpec& spec) {
  return fault(GpuFault::Kind::OutOfMemory,
               "compiling kernel " + spec.name + " for Vulkan ran out of host memory");
}

}  // namespace

GpuResult<std::vector<std::byte>> compile_glsl(const KernelSpec& spec, const std::string& source,
                                               SpirvLevel level) {
  // One compiler for the process: glslang keeps its tables of built-ins only
  // while a compiler exists, and rebuilding them costs tens of milliseconds
  // per kernel. Compiling on it is safe from several threads at once. It is
  // never destroyed, so a compile thread cannot outlive it at exit.
  static const shaderc_compiler_t compiler = shaderc_compiler_initialize();
  if (compiler == nullptr) {
    return fault(GpuFault::Kind::Compile, "the shaderc compiler could not be created");
  }
  Options options(shaderc_compile_options_initialize());
  if (!options) return out_of_memory(spec);
  shaderc_compile_options_set_source_language(options.get(), shaderc_source_language_glsl);
  shaderc_compile_options_set_target_env(options.get(), shaderc_target_env_vulkan,
                                         shaderc_env_version_vulkan_1_1);
  shaderc_compile_options_set_target_spirv(options.get(), shaderc_spirv_version_1_3);
  // Plain: no SPIR-V optimisation, since every driver optimises the code
  // again (Mesa's NIR and LLVM on the CPU adapter), and spirv-opt's loop
  // unrolling and redundancy elimination took 6.6 of the 7.3 s of the
  // largest kernel's compile, with no gain in its run time there. The
  // optimised form is made later, off the user's wait.
  shaderc_compile_options_set_optimization_level(
      options.get(), level == SpirvLevel::Plain ? shaderc_optimization_level_zero
                                                : shaderc_optimization_level_performance);
  const std::string file = spec.name + ".comp";
  CompileResult result(shaderc_compile_into_spv(compiler, source.data(), source.size(),
                                                shaderc_compute_shader, file.c_str(), "main",
                                                options.get()));
  if (!result) return out_of_memory(spec);
  if (shaderc_result_get_compilation_status(result.get()) != shaderc_compilation_status_success) {
    return std::unexpected(GpuFault(
        GpuFault::Kind::Compile, Error("compiling kernel " + spec.name + " for Vulkan failed:\n" +
                                           shaderc_result_get_error_message(result.get()),
                                       Error("generated source:\n" + numbered(source)))));
  }
  const size_t bytes = shaderc_result_get_length(result.get());
  std::vector<std::byte> out(bytes);
  if (bytes != 0) std::memcpy(out.data(), shaderc_result_get_bytes(result.get()), bytes);
  return out;
}

std::string glsl_compiler_identity(SpirvLevel level) {
  unsigned int version = 0, revision = 0;
  shaderc_get_spv_version(&version, &revision);
  return "shaderc spv" + std::to_string(version) + "." + std::to_string(revision) +
         " glsl450 vulkan1.1 spirv1.3 O=" + (level == SpirvLevel::Plain ? "zero" : "performance") +
         " gen" + std::to_string(kGeneratorVersion);
}

}  // namespace codegen

namespace detail {
namespace {

class GlslCompiler final : public Compiler {
 public:
  GpuResult<std::string> generate(const KernelSpec& spec, uint32_t alias_mask,
                                  const KernelKey& key) const override {
    return codegen::generate_glsl(spec, alias_mask, key);
  }
  std::string identity() const override { return codegen::glsl_compiler_identity(); }
  GpuResult<std::vector<std::byte>> compile(const KernelSpec& spec,
                                            const std::string& source) const override {
    return codegen::compile_glsl(spec, source);
  }
  std::string optimised_identity() const override {
    return codegen::glsl_compiler_identity(codegen::SpirvLevel::Optimised);
  }
  GpuResult<std::vector<std::byte>> compile_optimised(const KernelSpec& spec,
                                                      const std::string& source) const override {
    return codegen::compile_glsl(spec, source, codegen::SpirvLevel::Optimised);
  }
};

}  // namespace

const Compiler& vulkan_compiler() {
  static const GlslCompiler compiler;
  return compiler;
}

}  // namespace detail
}  // namespace lumivex::gpu
