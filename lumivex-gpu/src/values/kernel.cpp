// Kernel identity and sizes derived from a KernelSpec.
#define XXH_STATIC_LINKING_ONLY
#include "lumivex/gpu/kernel.hpp"

#include <xxhash.h>

#include <cstdio>
#include <string>
#include <type_traits>

namespace lumivex::gpu {

uint32_t elem_size(ElemType t) {
  switch (t) {
    case ElemType::Float:
    case ElemType::Int:
    case ElemType::Uint:
      return 4;
    case ElemType::Vec2:
    case ElemType::Uint64:
      return 8;
    case ElemType::Vec4:
      return 16;
  }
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
    case ElemType::Uint64:
      return "uint64_t";
  }
  return "float";
}

bool KernelSpec::uses_int64() const {
  for (const BufferParam& b : buffers) {
    if (b.elem == ElemType::Uint64) return true;
  }
  return false;
}

uint64_t KernelSpec::shared_bytes() const {
  uint64_t total = 0;
  for (const auto& s : shared) total += uint64_t{s.count} * elem_size(s.elem);
  return total;
}

namespace {

// Exact text of a compile-time value: floats by their bit pattern, so two
// values that print alike never share a key.
std::string const_text(const ConstValue& c) {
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

// Feeds every input that changes the generated code, in one order, to a
// sink: the text for diagnostics, or the digest, which equals the digest of
// that text.
template <class Sink>
void key_inputs(const KernelSpec& spec, uint32_t alias_mask, Sink&& put) {
  put("kernel=");
  put(spec.name);
  put(";group=" + std::to_string(spec.group.x) + "," + std::to_string(spec.group.y) + "," +
      std::to_string(spec.group.z));
  put(";alias=" + std::to_string(alias_mask));
  put(spec.uses_subgroups ? ";subgroups=1" : ";subgroups=0");
  put(spec.exact ? ";exact=1" : ";exact=0");
  // Only when set, so that the keys of bound buffers, and the disk cache
  // entries named by them, stay what they were.
  if (spec.buffers_by_address) put(";by_address=1");
  put(";consts=");
  for (const auto& c : spec.consts) {
    put(c.name);
    put("=" + const_text(c) + ",");
  }
  put(";buffers=");
  for (const auto& b : spec.buffers) {
    put(b.name);
    put(":" + std::to_string(static_cast<int>(b.elem)) + ":" +
        std::to_string(static_cast<int>(b.access)) + (b.texels ? ":texels," : ","));
  }
  put(";scalars=");
  for (const auto& p : spec.scalars) {
    put(p.name);
    put(":" + std::to_string(static_cast<int>(p.type)) + ",");
  }
  put(";shared=");
  for (const auto& sh : spec.shared) {
    put(sh.name);
    put(":" + std::to_string(static_cast<int>(sh.elem)) + ":" + std::to_string(sh.count) + ",");
  }
  // Texts are prefixed with their length so that moving text between an
  // include and the body cannot produce the same key.
  for (std::string_view inc : spec.includes) {
    put(";include=" + std::to_string(inc.size()) + ":");
    put(inc);
  }
  put(";body=" + std::to_string(spec.body.size()) + ":");
  put(spec.body);
}

}  // namespace

std::string KernelSpec::key_text(uint32_t alias_mask) const {
  std::string t;
  key_inputs(*this, alias_mask, [&](std::string_view piece) { t += piece; });
  return t;
}

KernelKey KernelSpec::key(uint32_t alias_mask) const {
  XXH3_state_t state;
  XXH3_INITSTATE(&state);
  XXH3_128bits_reset_withSeed(&state, 0);
  key_inputs(*this, alias_mask, [&](std::string_view piece) {
    XXH3_128bits_update(&state, piece.data(), piece.size());
  });
  const XXH128_hash_t h = XXH3_128bits_digest(&state);
  return KernelKey{.high = h.high64, .low = h.low64};
}

}  // namespace lumivex::gpu
