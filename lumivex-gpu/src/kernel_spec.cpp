// Kernel identity and sizes derived from a KernelSpec.
#include <xxhash.h>

#include <cstdio>
#include <string>
#include <type_traits>

#include "lumivex/gpu/kernel.hpp"

namespace lumivex::gpu {

uint32_t elem_size(ElemType t) {
  switch (t) {
    case ElemType::Float:
    case ElemType::Int:
    case ElemType::Uint:
      return 4;
    case ElemType::Vec2:
      return 8;
    case ElemType::Vec4:
      return 16;
  }
  // Reached only by a value that is none of the enumerators above.
  return 4;
}

const char* elem_glsl_name(ElemType t) {
  switch (t) {
    case ElemType::Float:
      return "float";
    case ElemType::Int:
      return "int";
    case ElemType::Uint:
      return "uint";
    case ElemType::Vec2:
      return "vec2";
    case ElemType::Vec4:
      return "vec4";
  }
  return "float";
}

uint64_t KernelSpec::shared_bytes() const {
  uint64_t total = 0;
  // Widened before multiplying: 2^30 Vec4 elements make 2^34 bytes, where a 32-bit product would
  // be 0.
  for (const auto& s : shared) total += uint64_t{s.count} * elem_size(s.elem);
  return total;
}

namespace {

// Exact text of a compile-time value: floats by their bit pattern, so two
// values that print alike never share a key.
std::string const_text(const ConstValue& c) {
  // The leading letter keeps types apart: true, unsigned 1 and signed 1 become `b1`, `u1` and
  // `i1`.
  return std::visit(
      [](auto v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, bool>) {
          return v ? "b1" : "b0";
        } else if constexpr (std::is_same_v<T, float>) {
          uint32_t bits;
          static_assert(sizeof bits == sizeof v);
          __builtin_memcpy(&bits, &v, sizeof bits);
          char buf[16];
          // 1.0f becomes `f3f800000`, and 0.0f and -0.0f get different texts although they compare
          // equal. The nine characters and the NUL fit the buffer.
          std::snprintf(buf, sizeof buf, "f%08x", bits);
          return buf;
        } else if constexpr (std::is_same_v<T, uint32_t>) {
          return "u" + std::to_string(v);
        } else {
          return "i" + std::to_string(v);
        }
      },
      c.value);
}

}  // namespace

// A kernel `blur` with group 8,8,1, mask 0 and an unsigned constant R of 4 gives
// `kernel=blur;group=8,8,1;alias=0;consts=R=u4,`. Constants go in list order, so reordering them
// changes the key, while a property left out of this text does not affect it.
std::string KernelSpec::key_text(uint32_t alias_mask) const {
  std::string t = "kernel=" + name;
  t += ";group=" + std::to_string(group.x) + "," + std::to_string(group.y) + "," +
       std::to_string(group.z);
  t += ";alias=" + std::to_string(alias_mask);
  t += ";consts=";
  for (const auto& c : consts) {
    t += c.name;
    t += '=';
    t += const_text(c);
    t += ',';
  }
  return t;
}

// Hashes the text with a fixed seed, so equal texts give equal keys in every process. Changing the
// text's format or the seed changes the keys of existing kernels.
KernelKey KernelSpec::key(uint32_t alias_mask) const {
  const std::string text = key_text(alias_mask);
  const XXH128_hash_t h = XXH3_128bits_withSeed(text.data(), text.size(), 0);
  return KernelKey{h.high64, h.low64};
}

}  // namespace lumivex::gpu
