// The GPU runtime's client: one accelerator and device, its buffers, kernel
// launches and read-backs.
//
// Owns: GpuClient, ReadFuture, PreparedKernel, BackgroundKernel (buffers and
// their views: buffer.hpp). Depends on: buffer.hpp, kernel.hpp, types.hpp;
// never on a Vulkan or CUDA header. Thread safety: one GpuClient is used by one thread at a time
// (callers serialise); buffers, futures and background kernels may be moved
// between threads. Compiled kernels are shared by the clients of a device,
// and clients on several threads may prepare kernels at once: each key is
// compiled once while the others wanting it wait. All launches and reads of
// one client run in submission order. Nothing here prints, aborts or throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "lumivex/gpu/buffer.hpp"
#include "lumivex/gpu/kernel.hpp"
#include "lumivex/gpu/types.hpp"

namespace lumivex::gpu {

class GpuClient;

namespace backend {
class ClientImpl;
class ReadState;
class Kernel;
}  // namespace backend
namespace compile {
class BackgroundBuild;
}  // namespace compile
namespace client {
class ClientFront;
GpuClient wrap_client(std::unique_ptr<backend::ClientImpl> impl);
}  // namespace client

// An awaitable read-back. Waiting blocks until the data is on the host; a
// future dropped un-waited abandons the read without waiting.
class ReadFuture {
 public:
  ReadFuture() = default;
  explicit ReadFuture(std::shared_ptr<backend::ReadState> state);
  ReadFuture(ReadFuture&&) noexcept = default;
  ReadFuture& operator=(ReadFuture&&) noexcept = default;
  ~ReadFuture();

  bool valid() const { return state_ != nullptr; }
  // The bytes, or the fault that stopped the read. Valid once; later calls
  // return an InvalidArgument fault.
  GpuResult<std::vector<std::byte>> wait();
  // The same into the caller's storage, whose size must be the read's, so a
  // steady stream of reads allocates nothing.
  GpuResult<void> wait_into(std::span<std::byte> out);

 private:
  std::shared_ptr<backend::ReadState> state_;
};

// A compiled kernel prepared for launches. Holding one skips the key look-up
// on each launch and keeps the kernel loaded; it serves every client of the
// same device. A kernel that no handle and no client that prepared it holds
// any more is released (work already queued with it still completes).
class PreparedKernel {
 public:
  PreparedKernel() = default;
  const KernelKey& key() const;
  const KernelSpec& spec() const;
  bool valid() const { return kernel_ != nullptr; }
  backend::Kernel* get() const { return kernel_.get(); }
  explicit PreparedKernel(std::shared_ptr<backend::Kernel> k) : kernel_(std::move(k)) {}

 private:
  std::shared_ptr<backend::Kernel> kernel_;
};

// A kernel being prepared on a background compile thread. The client that
// started it stays usable meanwhile; dropping this handle at any time is safe
// (the compile finishes on its own and touches no client).
class BackgroundKernel {
 public:
  BackgroundKernel() = default;
  explicit BackgroundKernel(std::shared_ptr<compile::BackgroundBuild> build);
  BackgroundKernel(BackgroundKernel&&) noexcept = default;
  BackgroundKernel& operator=(BackgroundKernel&&) noexcept = default;
  ~BackgroundKernel();

  bool valid() const { return build_ != nullptr; }
  // Whether the preparation has finished (successfully or not). Never blocks.
  bool ready() const;
  // The prepared kernel or the fault that stopped it; waits for the
  // preparation when it has not finished, at most the runtime
  // configuration's compile_timeout (then a fault naming the kernel). Valid
  // once: later calls return an InvalidArgument fault.
  GpuResult<PreparedKernel> take();

 private:
  std::shared_ptr<compile::BackgroundBuild> build_;
};

class GpuClient {
 public:
  // Opens a client for one back end and device. Fails with DriverMissing when
  // the back end's libraries cannot be loaded, NoDevice when no device matches.
  static GpuResult<GpuClient> open(Backend backend, DeviceSelector device);

  GpuClient();
  GpuClient(GpuClient&&) noexcept;
  GpuClient& operator=(GpuClient&&) noexcept;
  ~GpuClient();

  const DeviceProps& props() const;
  Backend backend() const;

  // Kernels this client prepares from now on reach every buffer through its
  // device address instead of a storage-buffer binding, so a view they bind
  // may exceed props().max_storage_range, up to props().max_address_range.
  // Their results are those of the bound form. Kernels prepared before keep
  // their form. Unsupported, changing nothing, where the device offers no
  // buffer addresses (max_address_range is 0).
  GpuResult<void> reach_buffers_by_address();
  bool reaches_buffers_by_address() const;

  GpuResult<GpuBuffer> upload_bytes(std::span<const std::byte> bytes);
  GpuResult<GpuBuffer> alloc_bytes(uint64_t size);  // contents are zero
  // Queues a copy of `bytes` into the view, whose size must equal theirs,
  // after all earlier work: launches queued before it read the old contents,
  // those queued after it the new. The caller may reuse `bytes` on return.
  GpuResult<void> write_bytes(const BufferView& view, std::span<const std::byte> bytes);

  // Whether the device takes `spec`: the limits (shared memory, threads,
  // arguments, subgroups) that preparing it checks first, without compiling;
  // the refusal preparing it would return. For a caller choosing between
  // forms of a kernel.
  GpuResult<void> fits(const KernelSpec& spec) const;
  // Compiles (or loads from the caches) the specialisation of `spec` used when
  // the bindings alias as `alias_mask` says. Checks the device's limits.
  // Compiles run on compile threads, waited for until none has finished for
  // the runtime configuration's compile_timeout; a compile stuck that long
  // fails the preparation, naming its kernel, and is left to end on its own.
  GpuResult<PreparedKernel> prepare(const KernelSpec& spec, uint32_t alias_mask = 0);
  // Prepares every description at once: those not yet prepared on this
  // device are compiled (or loaded) several at a time on compile threads,
  // as many as the machine has hardware threads. The kernels come back in
  // the order of `specs`; on failure, the first failing description's fault.
  GpuResult<std::vector<PreparedKernel>> prepare_all(std::span<const KernelSpec> specs);
  // Starts preparing on a background compile thread and returns at once.
  // Another preparation of the same key, in the foreground or not, waits
  // for this one rather than compiling again.
  BackgroundKernel prepare_background(const KernelSpec& spec, uint32_t alias_mask = 0);

  // Queues one launch. Bindings and scalars follow the description's order; bindings
  // that share a buffer over overlapping bytes select the aliased
  // specialisation.
  GpuResult<void> launch(const KernelSpec& spec, LaunchGrid grid,
                         std::span<const BufferView> bindings,
                         std::span<const ScalarValue> scalars);
  GpuResult<void> launch(const PreparedKernel& kernel, LaunchGrid grid,
                         std::span<const BufferView> bindings,
                         std::span<const ScalarValue> scalars);

  // Reads a view after all earlier work.
  GpuResult<std::vector<std::byte>> read_blocking(const BufferView& view);
  ReadFuture read_later(const BufferView& view);
  // Waits until all queued work is done.
  GpuResult<void> wait_all();

  // The compiles this client set going that may outlast the calls that
  // started them: its background preparations, the pipelines of large
  // kernels the driver still makes on threads of their own, begun at the
  // client's first launch (the kernel's first launch waits for its
  // pipeline), and the compiles the driver runs by itself for kernels of the
  // client's device (the CPU adapter compiles a pipeline on its queue at its
  // first dispatch, which the runtime makes ahead of the first real one for
  // the kernels of a client that has launched; a client that never launched
  // sets none going). Whether one is still running (never blocks), and a
  // wait for all of them, each within the configuration's compile_timeout;
  // a fault says what was still compiling when a bound ran out. An owner
  // that drops the client calls it first, so nothing it started runs on in
  // the driver, as the process's exit may tear the driver down under it.
  bool compiles_running() const;
  GpuResult<void> finish_compiles();
  // Sets going now what the client's first launch would (the driver's
  // compiles above, and the makings of large kernels' pipelines): for an
  // owner about to wait on another client's work before this one launches,
  // so that the compiles of both run side by side where their devices allow
  // (two queues of the CPU adapter, DeviceSelector::queue). Nothing once
  // the client has launched. Never blocks; a compile that cannot be set
  // going now is compiled at its kernel's first launch, as before.
  void begin_compiles();
  // Whether the driver of the client's device still compiles kernels set
  // going ahead of their first launch, whichever client's. Never blocks. A
  // client's preparations leave none running until it has launched, so a
  // client dropped before its first launch leaves none to wait for.
  bool driver_compiles_running() const;
  // Whether the driver still makes the pipeline of a large kernel of the
  // device, whichever client's. Never blocks. Such a making begins at the
  // first launch of a client holding the kernel, or when a launch needs its
  // pipeline, so a client dropped before its first launch leaves none begun
  // of its own: a kernel nobody holds any more gives its making up.
  bool pipelines_in_making() const;

  // Calls `watch` on the compiling thread just before a kernel of this
  // client, or of a background preparation it started, is compiled from
  // source (not when it loads from a cache or was built before), so a caller
  // can tell a user why the wait is long. Replaces the watch before it; an
  // empty function ends watching. The watch may be called from several
  // threads at once and after this client is gone, by a background
  // preparation still running.
  void watch_compiles(std::function<void(const KernelSpec&)> watch);

  // Launches queued and compiled so far, for benchmarks and tests.
  struct Stats {
    uint64_t launches = 0;
    uint64_t submits = 0;
    uint64_t compiles = 0;     // compiled from source in this client
    uint64_t cache_loads = 0;  // loaded from the on-disk cache
  };
  Stats stats() const;
  // The kernels of the client's device that are built and still held, by
  // any client, handle or background preparation, in no order: what a
  // caller built, for tests that check it was what the caller meant.
  GpuResult<std::vector<PreparedKernel>> device_kernels() const;

 private:
  friend GpuClient client::wrap_client(std::unique_ptr<backend::ClientImpl> impl);
  explicit GpuClient(std::unique_ptr<client::ClientFront> front);
  std::unique_ptr<client::ClientFront> front_;
};

// Generates a kernel's source for a back end without opening a device (GLSL
// for Vulkan, CUDA C++ for CUDA).
GpuResult<std::string> generate_source(Backend backend, const KernelSpec& spec,
                                       uint32_t alias_mask = 0);
// Compiles a kernel for a back end without opening a device: SPIR-V words for
// Vulkan (with shaderc), PTX text for CUDA (with NVRTC, for a baseline
// architecture). Used to prove every kernel compiles on both sides. What it
// compiles to meets the checks every compile's module meets before it is
// stored or loaded (for SPIR-V: its interface, the validator); one that
// fails them is a Compile fault naming the kernel and the check.
GpuResult<std::vector<std::byte>> compile_offline(Backend backend, const KernelSpec& spec,
                                                  uint32_t alias_mask = 0);

// Devices of a back end, in the back end's enumeration order.
GpuResult<std::vector<DeviceProps>> list_devices(Backend backend);

}  // namespace lumivex::gpu
