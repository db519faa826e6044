// CUDA C++ generation for NVRTC. The body's functions become member
// functions of one struct that holds the buffers and scalars, because a
// dialect body names its buffers as globals while CUDA passes them as kernel
// arguments.
#include "codegen/cuda.hpp"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <string>
#include <type_traits>
#include <variant>

#include "codegen/common.hpp"

namespace lumivex::gpu::codegen {

namespace {

// Element types can keep their GLSL names because the prelude defines vec2, vec4, uint and the
// 64-bit integers under those spellings.
const char* cuda_type(ElemType t) { return elem_glsl_name(t); }
const char* cuda_type(ScalarType t) { return scalar_type_name(t); }

// Shared arrays in dynamic shared memory, largest elements first so every
// array starts aligned to its element without padding.
std::string dynamic_shared_decls(const KernelSpec& spec) {
  // The pool is declared without a size, which the launch supplies. Its 16-byte alignment is what
  // vec4, the strictest element type in the prelude, needs.
  std::string out = "extern __shared__ __align__(16) unsigned char lmx_shared_pool[];\n";
  uint64_t offset = 0;
  // With float a[3] and vec4 b[2], b is placed first at offset 0 and fills 32 bytes, then a starts
  // at 32. In the order given, b would have to start at 12 and be misaligned. Arrays of equal
  // element size keep the order of the description.
  for (uint32_t size : {16u, 8u, 4u}) {
    for (const SharedParam& s : spec.shared) {
      if (elem_size(s.elem) != size) continue;
      // The macro expands to an lvalue of array type, not a bare pointer, so NAME[i] works and the
      // array still binds to ARRAY_PARAM's reference to T[N].
      out += "#define " + s.name + " (*reinterpret_cast<" + cuda_type(s.elem) + " (*)[" +
             std::to_string(s.count) + "]>(lmx_shared_pool + " + std::to_string(offset) + "))\n";
      // Widened before multiplying, so a large count cannot wrap at 32 bits.
      offset += uint64_t{s.count} * size;
    }
  }
  return out;
}

}  // namespace

// Scans once from left to right, taking a whole comment, identifier or number at each step and
// copying other characters singly. Only number tokens are ever changed, and each branch moves i
// forward, so the loop ends.
std::string cuda_float_literals(std::string_view s) {
  std::string out;
  out.reserve(s.size() + s.size() / 16);
  const size_t n = s.size();
  auto ident = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
  size_t i = 0;
  while (i < n) {
    const char c = s[i];
    const char next = i + 1 < n ? s[i + 1] : '\0';
    if (c == '/' && next == '/') {
      const size_t end = s.find('\n', i);
      // The newline itself is left for the next round, which copies it as an ordinary character.
      const size_t stop = end == std::string_view::npos ? n : end;
      out.append(s.substr(i, stop - i));
      i = stop;
    } else if (c == '/' && next == '*') {
      const size_t end = s.find("*/", i + 2);
      const size_t stop = end == std::string_view::npos ? n : end + 2;
      out.append(s.substr(i, stop - i));
      i = stop;
    } else if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
      // Taking the identifier whole keeps digits inside a name, as in vec2 or x1e3, from being
      // read as the start of a number.
      size_t j = i;
      while (j < n && ident(s[j])) ++j;
      out.append(s.substr(i, j - i));
      i = j;
    } else if (std::isdigit(static_cast<unsigned char>(c)) ||
               (c == '.' && std::isdigit(static_cast<unsigned char>(next)))) {
      // In a hex token e is a digit, not an exponent: 0x1e+2 is an addition and 0x1e must not gain
      // an f.
      const bool hex = c == '0' && (next == 'x' || next == 'X');
      size_t j = i;
      while (j < n) {
        const char d = s[j];
        if (ident(d) || d == '.') {
          // Suffix letters are swallowed too, so 10u and 1.0f each form one token and the check of
          // the last character sees the suffix.
          ++j;
        } else if (!hex && (d == '+' || d == '-') && (s[j - 1] == 'e' || s[j - 1] == 'E')) {
          // A sign belongs to the number only straight after an exponent letter: 1e-3 is one
          // token, while 1.0-x stops at the minus.
          ++j;
        } else {
          break;
        }
      }
      const std::string_view tok = s.substr(i, j - i);
      out.append(tok);
      // Thus 1.0 becomes 1.0f, .5 becomes .5f and 1e-3 becomes 1e-3f, while 3, 10u, 0x1e and 2.0f
      // are copied as they are.
      const bool floating = !hex && tok.find_first_of(".eE") != std::string_view::npos;
      const char last = tok.back();
      if (floating && last != 'f' && last != 'F') out += 'f';
      i = j;
    } else {
      out += c;
      ++i;
    }
  }
  return out;
}

GpuResult<std::string> generate_cuda(const KernelSpec& spec, uint32_t alias_mask,
                                     const KernelKey& key) {
  // Comes before any text is built, since the names below go into macros, declarations and the
  // entry point as they stand.
  if (auto named = check_names(spec); !named) return std::unexpected(named.error());
  for (const auto& s : spec.shared) {
    if (s.count == 0) {
      return fault(GpuFault::Kind::Compile,
                   "kernel '" + spec.name + "': shared array " + s.name + " has no elements");
    }
  }
  // A shuffle names all eight lanes of its group; a lane that does not exist
  // leaves the warp waiting for it.
  if (spec.uses_subgroups && spec.group.count() % 8 != 0) {
    return fault(GpuFault::Kind::Compile,
                 "kernel '" + spec.name + "' uses eight-lane subgroups but its workgroup of " +
                     std::to_string(spec.group.count()) + " threads is not a multiple of 8");
  }

  std::string out;
  out.reserve(16384 + spec.body.size());
  out += "// lumivex kernel " + spec.name + "\n";
  char mask[16];
  std::snprintf(mask, sizeof mask, "0x%x", alias_mask);
  // The exactness changes the compile options but not the key, so it is part
  // of the text that the disk cache digests.
  out += "// key " + key.hex() + ", alias mask " + mask +
         (spec.exact ? ", exact (no multiply-add contraction)\n" : "\n");
  // These must precede the prelude: its subgroup functions use gl_LocalInvocationIndex, which
  // expands to LMX_GROUP_X and LMX_GROUP_Y inside the prelude itself. The u suffix keeps the index
  // arithmetic unsigned.
  out += "#define LMX_GROUP_X " + std::to_string(spec.group.x) + "u\n";
  out += "#define LMX_GROUP_Y " + std::to_string(spec.group.y) + "u\n";
  out += "#define LMX_GROUP_Z " + std::to_string(spec.group.z) + "u\n";
  // Emitted before the description's own macros, so a compile-time value named x, say, cannot
  // rewrite the prelude's vector members.
  out += cuda_prelude();

  out += "\n// ---- compile-time values\n";
  for (const auto& c : spec.consts) {
    auto text = const_value_text(c);
    if (!text) return std::unexpected(text.error());
    out += "#define " + c.name + " " + *text + "\n";
  }

  if (!spec.shared.empty()) {
    out += "\n// ---- shared arrays\n";
    if (cuda_uses_dynamic_shared(spec)) {
      out += dynamic_shared_decls(spec);
    } else {
      for (const auto& s : spec.shared) {
        out += std::string("__shared__ ") + cuda_type(s.elem) + " " + s.name + "[" +
               std::to_string(s.count) + "];\n";
      }
    }
  }

  // Used for both the struct members and the entry point's parameters, so the two agree in type
  // and qualifiers.
  auto pointer_type = [&](size_t i) {
    const BufferParam& b = spec.buffers[i];
    std::string t = b.access == Access::ReadOnly ? "const " : "";
    t += cuda_type(b.elem);
    // Bit i of the mask marks buffer i as possibly overlapping another, and __restrict__ would
    // then be a false promise: mask 0x5 leaves buffers 0 and 2 plain. The i < 32 test comes first
    // because shifting a 32-bit value by 32 or more is undefined.
    t += (i < 32 && (alias_mask >> i) & 1u) ? "*" : "* __restrict__";
    return t;
  };

  // Left out when there are no scalars, and the entry point then drops its lmx_s parameter under
  // the same condition.
  if (!spec.scalars.empty()) {
    out += "\n// ---- scalars, 4 bytes each in argument order\nstruct lmx_scalars {\n";
    for (const auto& s : spec.scalars)
      out += std::string("  ") + cuda_type(s.type) + " " + s.name + ";\n";
    out += "};\n";
  }

  // Members are declared buffers first, then scalars. The entry point fills the struct by
  // position, so this order must match the initializer written further down.
  out += "\nstruct lmx_kernel {\n";
  for (size_t i = 0; i < spec.buffers.size(); ++i) {
    out += "  " + pointer_type(i) + " " + spec.buffers[i].name + ";\n";
  }
  for (const auto& s : spec.scalars)
    out += std::string("  ") + cuda_type(s.type) + " " + s.name + ";\n";
  // name_at(i) reads a read-only buffer, read as texels or not: a plain
  // pointer here.
  for (const BufferParam& b : spec.buffers) {
    if (b.access == Access::ReadOnly) out += "#define " + b.name + "_at(i) (" + b.name + "[(i)])\n";
  }
  // Includes land inside the struct like the body, so their functions can name buffers and scalars
  // directly. They come before the body and after the _at macros, which they may use.
  for (std::string_view inc : spec.includes) {
    out += "// ---- include\n";
    out += cuda_float_literals(inc);
    out += "\n";
  }
  out += "// ---- body\n";
  out += cuda_float_literals(spec.body);
  out += "\n};\n\n";

  // extern "C" leaves the entry point's name unmangled, so it can be looked up as spec.name. The
  // launch bound is the full workgroup size, and a launch with more threads per block than that
  // fails.
  out += "extern \"C\" __global__ void __launch_bounds__(" + std::to_string(spec.group.count()) +
         ") " + spec.name + "(";
  for (size_t i = 0; i < spec.buffers.size(); ++i) {
    if (i > 0) out += ", ";
    // Parameters are numbered rather than named after their buffers; the initializer below refers
    // to the same numbers.
    out += pointer_type(i) + " lmx_b" + std::to_string(i);
  }
  if (!spec.scalars.empty()) {
    // The comma is needed only when a buffer parameter came before.
    if (!spec.buffers.empty()) out += ", ";
    out += "const lmx_scalars lmx_s";
  }
  out += ") {\n  lmx_kernel lmx_k{";
  // Shared by both loops, so the separator is right even when there are no buffers. Two buffers
  // and a scalar n give lmx_k{lmx_b0, lmx_b1, lmx_s.n}.
  bool first = true;
  for (size_t i = 0; i < spec.buffers.size(); ++i) {
    out += first ? "" : ", ";
    out += "lmx_b" + std::to_string(i);
    first = false;
  }
  for (const auto& s : spec.scalars) {
    out += first ? "" : ", ";
    out += "lmx_s." + s.name;
    first = false;
  }
  // The includes or the body must define kernel_main() callable without arguments; it reaches its
  // data through the struct's members.
  out += "};\n  lmx_k.kernel_main();\n}\n";
  return out;
}

}  // namespace lumivex::gpu::codegen
