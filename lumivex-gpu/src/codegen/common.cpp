/*
 * Vets the names in a kernel description, turns its compile-time values into macro text and
 * numbers source lines for logs. A generator calls check_names before it emits anything, then
 * const_value_text once for each value; both report trouble as a Compile fault in the result. No
 * state is kept between calls, so the order matters only to the generators, which paste the
 * checked names into source unescaped.
 */
#include "codegen/common.hpp"

#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <type_traits>
#include <variant>

namespace lumivex::gpu::codegen {

bool is_identifier(std::string_view s) {
  // Must come first, since the next line reads s[0].
  if (s.empty()) return false;
  // A leading digit is refused here, so "2x" fails while "_2x" passes. The cast matters because
  // isalpha is undefined for a negative char, which any non-ASCII byte can be.
  if (!(std::isalpha(static_cast<unsigned char>(s[0])) || s[0] == '_')) return false;
  for (char c : s) {
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_')) return false;
  }
  return true;
}

GpuFault bad_name(const KernelSpec& spec, const char* what, std::string_view name) {
  return GpuFault(GpuFault::Kind::Compile, "kernel '" + spec.name + "': " + what + " name '" +
                                               std::string(name) + "' is not an identifier");
}

// Stops at the first fault, so a description with several bad names reports one at a time. The
// texel rule sits in the buffer loop and is therefore tested before any scalar, shared array or
// value name.
GpuResult<void> check_names(const KernelSpec& spec) {
  if (!is_identifier(spec.name)) return std::unexpected(bad_name(spec, "kernel", spec.name));
  for (const BufferParam& b : spec.buffers) {
    if (!is_identifier(b.name)) return std::unexpected(bad_name(spec, "buffer", b.name));
    // A texel buffer may be declared in GLSL as a samplerBuffer and read with texelFetch(...).x,
    // which yields one float and offers no way to write.
    if (b.texels && (b.elem != ElemType::Float || b.access != Access::ReadOnly)) {
      return fault(GpuFault::Kind::Compile, "kernel '" + spec.name + "': buffer " + b.name +
                                                " is read as texels but is not read-only floats");
    }
  }
  for (const ScalarParam& s : spec.scalars) {
    if (!is_identifier(s.name)) return std::unexpected(bad_name(spec, "scalar", s.name));
  }
  for (const SharedParam& s : spec.shared) {
    if (!is_identifier(s.name)) return std::unexpected(bad_name(spec, "shared array", s.name));
  }
  for (const ConstValue& c : spec.consts) {
    if (!is_identifier(c.name))
      return std::unexpected(bad_name(spec, "compile-time value", c.name));
  }
  return {};
}

const char* scalar_type_name(ScalarType t) {
  switch (t) {
    case ScalarType::Int:
      return "int";
    case ScalarType::Uint:
      return "uint";
    case ScalarType::Float:
      return "float";
  }
  // Reached only by a value outside the three enumerators; it keeps the function from running off
  // its end.
  return "uint";
}

GpuResult<std::string> const_value_text(const ConstValue& c) {
  // The branches test the exact held type, so no conversion picks one by accident. The last branch
  // takes whatever is left and formats it as a float.
  return std::visit(
      [&](auto v) -> GpuResult<std::string> {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, bool>) {
          // Digits rather than true and false let the macro work in an #if as well as in an
          // expression.
          return std::string(v ? "1" : "0");
        } else if constexpr (std::is_same_v<T, uint32_t>) {
          // The suffix keeps the value unsigned where it is used: 7 becomes 7u, and 4294967295u
          // stays a 32-bit literal.
          return std::to_string(v) + "u";
        } else if constexpr (std::is_same_v<T, int64_t>) {
          // The value is held in 64 bits, so the range can be tested before anything is narrowed.
          if (v < INT32_MIN || v > INT32_MAX) {
            return fault(GpuFault::Kind::Compile, "compile-time value " + c.name + " = " +
                                                      std::to_string(v) +
                                                      " does not fit a 32-bit int");
          }
          // 2147483648 alone does not fit an int literal.
          if (v == INT32_MIN) return std::string("(-2147483647 - 1)");
          // For example, 5 gives 5 and -5 gives (-5).
          return v < 0 ? "(" + std::to_string(v) + ")" : std::to_string(v);
        } else {
          // Tested before formatting, because snprintf would print inf or nan, which is not a
          // literal in either language.
          if (!std::isfinite(v)) {
            return fault(GpuFault::Kind::Compile,
                         "compile-time value " + c.name + " is not a finite float");
          }
          char buf[48];
          // One digit before the point and eight after it make nine: 0.1f becomes 1.00000001e-01f.
          // The exponent is always printed, so a whole number such as 2 still reads as floating,
          // 2.00000000e+00f.
          std::snprintf(buf, sizeof buf, "%.8ef", static_cast<double>(v));
          // signbit also catches negative zero, which v < 0 would miss, so -0.0f becomes
          // (-0.00000000e+00f) and keeps its sign.
          return std::signbit(v) ? "(" + std::string(buf) + ")" : std::string(buf);
        }
      },
      c.value);
}

std::string numbered_source(std::string_view source) {
  std::string out;
  size_t line = 1;
  size_t start = 0;
  while (start <= source.size()) {
    size_t end = source.find('\n', start);
    if (end == std::string_view::npos) end = source.size();
    char num[16];
    std::snprintf(num, sizeof num, "%5zu | ", line++);
    out += num;
    out.append(source.substr(start, end - start));
    out += '\n';
    // Without this break, start would stay put after the last line and the loop would not end
    // there as intended.
    if (end == source.size()) break;
    start = end + 1;
  }
  return out;
}

}  // namespace lumivex::gpu::codegen
