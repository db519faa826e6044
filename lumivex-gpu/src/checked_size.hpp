// Size arithmetic that refuses instead of wrapping: a size near 2^64 rounded
// up to a whole word would wrap to a small one, which a driver accepts and a
// fill of the size asked for then overruns.
//
// Owns: round_up. Depends on: the standard library. Thread safety: pure.
#pragma once

#include <cstdint>
#include <optional>

namespace lumivex::gpu::detail {

// `value` rounded up to a multiple of `multiple` (not 0), or nothing when
// that does not fit 64 bits.
inline std::optional<uint64_t> round_up(uint64_t value, uint64_t multiple) {
  const uint64_t rest = value % multiple;
  if (rest == 0) return value;
  uint64_t out = 0;
  if (__builtin_add_overflow(value, multiple - rest, &out)) return std::nullopt;
  return out;
}

}  // namespace lumivex::gpu::detail
