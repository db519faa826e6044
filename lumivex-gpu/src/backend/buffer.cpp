/*
 * Wraps a back end's buffer in a handle and makes views of it.
 */
#include "lumivex/gpu/buffer.hpp"

#include "backend/backend.hpp"

namespace lumivex::gpu {

GpuBuffer::GpuBuffer(std::shared_ptr<backend::BufferImpl> impl) : impl_(std::move(impl)) {}
// A handle with no buffer behind it has size 0, so whole() gives an empty view.
uint64_t GpuBuffer::size() const { return impl_ ? impl_->size() : 0; }
BufferView GpuBuffer::view(uint64_t offset, uint64_t size) const {
  return BufferView{.buffer = *this, .offset = offset, .size = size};
}
BufferView GpuBuffer::whole() const {
  return BufferView{.buffer = *this, .offset = 0, .size = size()};
}

}  // namespace lumivex::gpu
