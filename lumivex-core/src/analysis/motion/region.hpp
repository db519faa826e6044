// Bindings of motion regions: a byte range inside a view of a larger buffer,
// the offset added to the view's own.
//
// Owns: region and float/word counts as bytes. Depends on: the GPU runtime's
// buffer views. Thread safety: pure functions.
#pragma once

#include <cstdint>

#include "lumivex/gpu/client.hpp"

namespace lumivex::core::analysis::motion {

// `count` 32-bit elements of `base` from byte `offset` of the view.
inline gpu::BufferView region(const gpu::BufferView& base, uint64_t offset, uint64_t count) {
  return gpu::BufferView{.buffer = base.buffer, .offset = base.offset + offset, .size = count * 4};
}

// `count` 32-bit elements of `buffer` from byte `offset`.
inline gpu::BufferView region(const gpu::GpuBuffer& buffer, uint64_t offset, uint64_t count) {
  return gpu::BufferView{.buffer = buffer, .offset = offset, .size = count * 4};
}

}  // namespace lumivex::core::analysis::motion
