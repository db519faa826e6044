// Device buffers and the byte ranges of them that launches bind and reads
// read back. Apart from the client so the back ends, which take views, see
// no client.
//
// Owns: GpuBuffer, BufferView. Depends on: nothing of the runtime's but a
// back end's buffer, declared here. Thread safety: a GpuBuffer is a handle
// that may be copied and moved between threads; its memory is the device's.
#pragma once

#include <cstdint>
#include <memory>

namespace lumivex::gpu {

namespace backend {
class BufferImpl;
}  // namespace backend

// A device buffer. A handle: copies share the same device memory, which is
// released when the last handle (or the last queued use of it) goes away.
class GpuBuffer {
 public:
  GpuBuffer() = default;
  explicit GpuBuffer(std::shared_ptr<backend::BufferImpl> impl);

  uint64_t size() const;
  bool valid() const { return impl_ != nullptr; }
  // The bytes [offset, offset + size) of this buffer. Offsets used in a launch
  // binding must be multiples of the device's storage-buffer offset alignment.
  struct BufferView view(uint64_t offset, uint64_t size) const;
  struct BufferView whole() const;

  const std::shared_ptr<backend::BufferImpl>& impl() const { return impl_; }

 private:
  std::shared_ptr<backend::BufferImpl> impl_;
};

// A byte range of a buffer, bound to a kernel or read back. The kernel indexes
// the view from its start.
struct BufferView {
  GpuBuffer buffer;
  uint64_t offset = 0;
  uint64_t size = 0;
};

}  // namespace lumivex::gpu
