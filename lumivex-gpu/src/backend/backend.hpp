// The interface each back end (vulkan/, cuda/) implements. The front end
// (client/client.cpp) validates launches, detects aliasing, keys and caches
// compiled kernels and checks device limits; a back end only generates,
// compiles, loads, allocates, records and reads.
//
// Internal to lumivex-gpu. Depends on: kernel_table.hpp, wait_bound.hpp and
// the public buffer.hpp, kernel.hpp, types.hpp; never on a back end, the
// compile threads, the cache or the client. Thread safety: a ClientImpl is used by one thread
// at a time; a device's DeviceKernels is shared by every client on that
// device and used from compile threads, several at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "backend/kernel_table.hpp"
#include "backend/wait_bound.hpp"
#include "lumivex/gpu/buffer.hpp"
#include "lumivex/gpu/kernel.hpp"
#include "lumivex/gpu/types.hpp"

namespace lumivex::gpu::backend {

class BufferImpl {
 public:
  virtual ~BufferImpl() = default;
  virtual uint64_t size() const = 0;
};

// A copy of a description that owns the text of its body and includes, so it
// stays valid whatever becomes of the caller's texts.
class OwnedSpec {
 public:
  OwnedSpec() = default;
  explicit OwnedSpec(const KernelSpec& described);
  const KernelSpec& get() const { return spec_; }

 private:
  KernelSpec spec_;
  // On the heap, so the views into them survive a move of this object.
  std::vector<std::unique_ptr<const std::string>> texts_;
};

// A compiled kernel loaded on a device.
class Kernel {
 public:
  virtual ~Kernel() = default;
  // Takes a copy of the description that owns its texts.
  void adopt(const KernelSpec& described) {
    owned_ = OwnedSpec(described);
    spec = owned_.get();
  }

  KernelSpec spec;  // its texts live in owned_
  KernelKey key;
  uint32_t alias_mask = 0;

 private:
  OwnedSpec owned_;
};

// The state behind a ReadFuture.
class ReadState {
 public:
  virtual ~ReadState() = default;
  virtual GpuResult<std::vector<std::byte>> wait() = 0;
  // The bytes into `out`, whose size is the read's; the default goes through
  // wait().
  virtual GpuResult<void> wait_into(std::span<std::byte> out);
  // Called when the future is dropped un-waited: must not block on the device.
  virtual void abandon() {}
};

// A ReadState that already holds its outcome.
class ReadyRead final : public ReadState {
 public:
  explicit ReadyRead(GpuResult<std::vector<std::byte>> r) : result_(std::move(r)) {}
  GpuResult<std::vector<std::byte>> wait() override { return std::move(result_); }

 private:
  GpuResult<std::vector<std::byte>> result_;
};

// Code generation and compilation for one back end; needs no device.
class Compiler {
 public:
  virtual ~Compiler() = default;
  // Full generated source; starts with the kernel's name and key.
  virtual GpuResult<std::string> generate(const KernelSpec& spec, uint32_t alias_mask,
                                          const KernelKey& key) const = 0;
  // Compiler name and version, and the options, for the on-disk cache key.
  virtual std::string identity() const = 0;
  // Compiles generated source into a loadable blob (SPIR-V, PTX). A failure
  // names the kernel and says why (the compiler's log, memory running out),
  // without the source.
  virtual GpuResult<std::vector<std::byte>> compile(const KernelSpec& spec,
                                                    const std::string& source) const = 0;
  // The checks of a blob compile() has just made, before it is stored in
  // the on-disk cache or loaded (for SPIR-V: its interface against the
  // description, then the validator; codegen/glsl.hpp): an error naming the
  // kernel and the check, its cause saying why. Each blob is checked once,
  // where it is made: the cache's entries are trusted on their header, key
  // and checksum (cache/disk_cache.hpp), so a blob is never checked at a load.
  virtual Result<void> check_compiled(const KernelSpec& spec,
                                      std::span<const std::byte> blob) const {
    (void)spec;
    (void)blob;
    return {};
  }
  // The compiler's process-wide set-up, which must run on a compile thread
  // before compiles run side by side; once it ran, later calls return its
  // outcome at once, and is_set_up says so (no thread needed then).
  virtual GpuResult<void> set_up() const { return {}; }
  virtual bool is_set_up() const { return true; }
};

// The compiled kernels of one device, shared by every client on it, and what
// the back end needs to load one. Kernels are built on compile threads,
// several at once; load() must allow that.
class DeviceKernels {
 public:
  virtual ~DeviceKernels() = default;
  virtual const DeviceProps& props() const = 0;
  virtual const Compiler& compiler() const = 0;
  // Loads a compiled blob, one the compiler checked when it made it (as it
  // came from compile(), or from the on-disk cache); a blob that does not
  // load is an error, never a crash (the caller then recompiles from source).
  virtual GpuResult<std::unique_ptr<Kernel>> load(const KernelSpec& spec,
                                                  std::span<const std::byte> blob) = 0;
  // Called on a compile thread after kernels were loaded; a back end may
  // persist what its driver compiled.
  virtual void loaded() {}
  // Whether the driver still compiles a loaded kernel, at its first
  // dispatch (the CPU adapter) or in a pipeline still to be made
  // (vulkan/pipeline_threads.hpp), and how long that may take: None where
  // the driver compiled it when it was loaded, Long for a module whose
  // compile may take the driver seconds.
  enum class DriverCompile { None, Short, Long };
  virtual DriverCompile driver_compile(const Kernel& kernel) const {
    (void)kernel;
    return DriverCompile::None;
  }
  // Sets going the driver's own compile of a loaded kernel ahead of its
  // first launch (see driver_compile), its pipeline's making first where
  // that is still to come; nothing where there is none. Once per kernel,
  // whoever asks again; from any thread. The front end decides when
  // (ClientBuilds::obtained).
  virtual void compile_ahead(Kernel& kernel) { (void)kernel; }
  // The compiles a driver runs by itself after compile_ahead, whichever
  // client asked: whether one is still running, and a wait for them until
  // `bound` is spent, telling whether they all ended.
  virtual bool driver_compiles_running() { return false; }
  virtual bool wait_driver_compiles(WaitBound& bound) {
    (void)bound;
    return true;
  }
  // The same for pipelines a back end makes on threads of its own after it
  // handed their kernels over (vulkan/pipeline_threads.hpp), whoever loaded
  // them. A made pipeline may be dispatched ahead as it ends: wait for these
  // before the driver's compiles.
  virtual bool pipelines_in_making() { return false; }
  virtual bool wait_pipelines_made(WaitBound& bound) {
    (void)bound;
    return true;
  }

  KernelTable& table() { return table_; }

 private:
  KernelTable table_;
};

class ClientImpl {
 public:
  virtual ~ClientImpl() = default;
  virtual const DeviceProps& props() const = 0;
  // The kernels of this client's device; shared with its other clients.
  virtual std::shared_ptr<DeviceKernels> kernels() const = 0;

  virtual GpuResult<std::shared_ptr<BufferImpl>> alloc(uint64_t size) = 0;
  virtual GpuResult<std::shared_ptr<BufferImpl>> upload(std::span<const std::byte> bytes) = 0;

  // Bindings are validated by the front end: count, ranges, alignment.
  virtual GpuResult<void> launch(Kernel& kernel, LaunchGrid grid,
                                 std::span<const BufferView> bindings,
                                 std::span<const ScalarValue> scalars) = 0;

  // Queues a copy of `bytes` into the view (of the same size) after all
  // earlier work; the caller may reuse `bytes` on return.
  virtual GpuResult<void> write(const BufferView& view, std::span<const std::byte> bytes) = 0;

  virtual GpuResult<std::vector<std::byte>> read(const BufferView& view) = 0;
  virtual std::shared_ptr<ReadState> read_later(const BufferView& view) = 0;
  virtual GpuResult<void> wait_all() = 0;
  virtual uint64_t submits() const = 0;
};

}  // namespace lumivex::gpu::backend
