// The CUDA back end's client: one device's primary context and one
// non-blocking stream on which every upload, launch and read runs in order.
//
// Device memory a queued launch uses stays referenced by the client until the
// stream has been synchronised, so dropping a buffer handle right after a
// launch never frees memory a kernel still reads.
#include "cuda/client.hpp"

#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "codegen/cuda.hpp"
#include "cuda/compiler.hpp"
#include "cuda/device.hpp"
#include "cuda/driver.hpp"
#include "cuda/kernels.hpp"
#include "cuda/library.hpp"
#include "cuda/ptx.hpp"
#include "cuda/readback.hpp"

namespace lumivex::gpu::cuda {

namespace {

using detail::BufferImpl;

class CudaBuffer final : public BufferImpl {
 public:
  CudaBuffer(std::shared_ptr<Context> ctx, DeviceMemory mem, uint64_t size)
      : ctx_(std::move(ctx)), mem_(std::move(mem)), size_(size) {}
  uint64_t size() const override { return size_; }
  CUdeviceptr ptr() const { return mem_.get(); }
  const Context* context() const { return ctx_.get(); }

 private:
  std::shared_ptr<Context> ctx_;
  DeviceMemory mem_;
  uint64_t size_;
};

std::shared_ptr<detail::ReadState> failed_read(GpuFault f) {
  return std::make_shared<detail::ReadyRead>(std::unexpected(std::move(f)));
}

class CudaClient final : public detail::ClientImpl {
 public:
  CudaClient(std::shared_ptr<CudaKernels> kernels, Stream stream)
      : kernels_(std::move(kernels)),
        ctx_(kernels_->context()),
        stream_(std::move(stream)),
        staging_(std::make_shared<Staging>(ctx_)) {}

  ~CudaClient() override {
    // Queued work still uses buffers this client references and pinned memory
    // of dropped reads; let it finish before they are released.
    ContextScope scope(*ctx_);
    ctx_->api().cuStreamSynchronize(stream_.get());
    in_flight_.clear();
    staging_->after_sync();
  }

  const DeviceProps& props() const override { return kernels_->props(); }
  std::shared_ptr<detail::DeviceKernels> kernels() const override { return kernels_; }
  uint64_t submits() const override { return submits_; }

  GpuResult<std::shared_ptr<BufferImpl>> alloc(uint64_t size) override {
    auto buffer = allocate(size);
    if (!buffer) return std::unexpected(buffer.error());
    const DriverApi& api = ctx_->api();
    ContextScope scope(*ctx_);
    // On our stream, so launches queued after it see the zeros.
    if (auto ok =
            check(api, api.cuMemsetD8Async((*buffer)->ptr(), 0, alloc_bytes(size), stream_.get()),
                  "cuMemsetD8Async");
        !ok) {
      return std::unexpected(ok.error());
    }
    std::shared_ptr<BufferImpl> out = std::move(*buffer);
    in_flight_.push_back(out);  // until the clearing has run
    return out;
  }

  GpuResult<std::shared_ptr<BufferImpl>> upload(std::span<const std::byte> bytes) override {
    auto buffer = allocate(bytes.size());
    if (!buffer) return std::unexpected(buffer.error());
    if (!bytes.empty()) {
      // Through a pinned block of our own: the caller may free its bytes on
      // return, and a copy from pageable memory may wait for the stream,
      // which would stall behind every queued launch.
      auto block = staging_->acquire(bytes.size());
      if (!block) return std::unexpected(block.error());
      std::memcpy(block->memory.get(), bytes.data(), bytes.size());
      const DriverApi& api = ctx_->api();
      ContextScope scope(*ctx_);
      const CUresult r =
          api.cuMemcpyHtoDAsync((*buffer)->ptr(), block->memory.get(), bytes.size(), stream_.get());
      if (r != kCudaSuccess) {
        staging_->give_back(std::move(*block));
        return std::unexpected(driver_fault(api, r, "cuMemcpyHtoDAsync"));
      }
      // The block is free again once the stream has passed the copy, and
      // the buffer is kept until then even if the caller drops it.
      auto copy = std::make_unique<PendingCopy>();
      copy->host = std::move(*block);
      staging_->bury(std::move(copy));
    }
    std::shared_ptr<BufferImpl> out = std::move(*buffer);
    in_flight_.push_back(out);
    return out;
  }

  GpuResult<void> launch(detail::Kernel& kernel, LaunchGrid grid,
                         std::span<const BufferView> bindings,
                         std::span<const ScalarValue> scalars) override {
    // Kernels of this client come from load() above.
    auto& k = static_cast<CudaKernel&>(kernel);
    const KernelSpec& spec = k.spec;
    pointers_.resize(bindings.size());
    params_.clear();
    for (size_t i = 0; i < bindings.size(); ++i) {
      auto buffer = ours(bindings[i]);
      if (!buffer) return std::unexpected(buffer.error());
      pointers_[i] = (*buffer)->ptr() + bindings[i].offset;
      params_.push_back(&pointers_[i]);
    }
    // The scalar struct: 4 bytes per scalar in the description's order.
    words_.assign(spec.scalars.size(), 0u);
    for (size_t i = 0; i < scalars.size() && i < words_.size(); ++i) {
      std::visit([&](auto v) { std::memcpy(&words_[i], &v, 4); }, scalars[i]);
    }
    if (!words_.empty()) params_.push_back(words_.data());

    const DriverApi& api = ctx_->api();
    ContextScope scope(*ctx_);
    if (auto ok = scope.status(); !ok) return std::unexpected(ok.error());
    if (auto ok = check(api,
                        api.cuLaunchKernel(k.function, grid.x, grid.y, grid.z, spec.group.x,
                                           spec.group.y, spec.group.z, k.dynamic_shared,
                                           stream_.get(), params_.data(), nullptr),
                        "cuLaunchKernel");
        !ok) {
      return std::unexpected(ok.error().context("launching kernel " + spec.name));
    }
    ++submits_;
    for (const BufferView& v : bindings) in_flight_.push_back(v.buffer.impl());
    return {};
  }

  GpuResult<std::vector<std::byte>> read(const BufferView& view) override {
    auto buffer = ours(view);
    if (!buffer) return std::unexpected(buffer.error());
    std::vector<std::byte> out(view.size);
    if (view.size != 0) {
      const DriverApi& api = ctx_->api();
      ContextScope scope(*ctx_);
      if (auto ok = check(api,
                          api.cuMemcpyDtoHAsync(out.data(), (*buffer)->ptr() + view.offset,
                                                view.size, stream_.get()),
                          "cuMemcpyDtoHAsync");
          !ok) {
        return std::unexpected(ok.error());
      }
    }
    if (auto ok = synced(); !ok) return std::unexpected(ok.error());
    return out;
  }

  std::shared_ptr<detail::ReadState> read_later(const BufferView& view) override {
    auto buffer = ours(view);
    if (!buffer) return failed_read(buffer.error());
    if (view.size == 0) return std::make_shared<detail::ReadyRead>(std::vector<std::byte>{});
    const DriverApi& api = ctx_->api();
    ContextScope scope(*ctx_);
    if (auto ok = scope.status(); !ok) return failed_read(ok.error());

    auto copy = std::make_unique<PendingCopy>();
    copy->size = view.size;
    copy->source = view.buffer.impl();
    auto block = staging_->acquire(view.size);
    if (!block) return failed_read(block.error());
    copy->host = std::move(*block);
    void* host = copy->host.memory.get();
    CUevent event = nullptr;
    if (auto ok = check(api, api.cuEventCreate(&event, kEventDisableTiming), "cuEventCreate");
        !ok) {
      return failed_read(ok.error());
    }
    copy->done = Event(ctx_, event);
    if (auto ok = check(
            api,
            api.cuMemcpyDtoHAsync(host, (*buffer)->ptr() + view.offset, view.size, stream_.get()),
            "cuMemcpyDtoHAsync");
        !ok) {
      return failed_read(ok.error());
    }
    if (auto ok = check(api, api.cuEventRecord(event, stream_.get()), "cuEventRecord"); !ok) {
      // The copy is queued and writes into the pinned memory: keep it until
      // the stream has passed it.
      staging_->bury(std::move(copy));
      return failed_read(ok.error());
    }
    return std::make_shared<CudaRead>(ctx_, std::move(copy), staging_);
  }

  GpuResult<void> wait_all() override {
    ContextScope scope(*ctx_);
    if (auto ok = scope.status(); !ok) return ok;
    return synced();
  }

 private:
  // cuMemAlloc refuses zero bytes; an empty buffer still gets an address.
  static uint64_t alloc_bytes(uint64_t size) { return size == 0 ? 1 : size; }

  GpuResult<std::unique_ptr<CudaBuffer>> allocate(uint64_t size) {
    const DriverApi& api = ctx_->api();
    ContextScope scope(*ctx_);
    if (auto ok = scope.status(); !ok) return std::unexpected(ok.error());
    CUdeviceptr ptr = 0;
    if (auto ok = check(api, api.cuMemAlloc(&ptr, alloc_bytes(size)), "cuMemAlloc"); !ok) {
      return std::unexpected(ok.error().context("allocating " + std::to_string(size) + " bytes"));
    }
    return std::make_unique<CudaBuffer>(ctx_, DeviceMemory(ctx_, ptr), size);
  }

  // The binding's buffer, if it is device memory of this client's context.
  GpuResult<const CudaBuffer*> ours(const BufferView& view) const {
    const auto* buffer = dynamic_cast<const CudaBuffer*>(view.buffer.impl().get());
    if (buffer == nullptr || buffer->context() != ctx_.get()) {
      return fault(GpuFault::Kind::InvalidArgument, "buffer does not belong to this CUDA device");
    }
    return buffer;
  }

  // Waits for the stream, then releases what only queued work still needed.
  GpuResult<void> synced() {
    const DriverApi& api = ctx_->api();
    ContextScope scope(*ctx_);
    const CUresult r = api.cuStreamSynchronize(stream_.get());
    in_flight_.clear();
    staging_->after_sync();
    return check(api, r, "cuStreamSynchronize");
  }

  std::shared_ptr<CudaKernels> kernels_;
  std::shared_ptr<Context> ctx_;
  Stream stream_;
  std::shared_ptr<Staging> staging_;
  std::vector<std::shared_ptr<BufferImpl>> in_flight_;
  std::vector<CUdeviceptr> pointers_;
  std::vector<void*> params_;
  std::vector<uint32_t> words_;
  uint64_t submits_ = 0;
};

}  // namespace

namespace {

bool served(DeviceSelector device) {
  return device.kind == DeviceSelector::Kind::Default ||
         device.kind == DeviceSelector::Kind::Discrete;
}

GpuFault unserved(DeviceSelector device) {
  return GpuFault(GpuFault::Kind::Unsupported,
                  "CUDA opens the default or a discrete device by index, not " + to_string(device));
}

}  // namespace

GpuResult<std::unique_ptr<detail::ClientImpl>> open_client(const DriverApi& api,
                                                           DeviceSelector device) {
  if (!served(device)) return std::unexpected(unserved(device));
  const size_t ordinal = device.kind == DeviceSelector::Kind::Default ? 0 : device.index;
  if (auto ok = check(api, api.cuInit(0), "cuInit"); !ok) return std::unexpected(ok.error());

  int count = 0;
  if (auto ok = check(api, api.cuDeviceGetCount(&count), "cuDeviceGetCount"); !ok) {
    return std::unexpected(ok.error());
  }
  if (ordinal >= static_cast<size_t>(count)) {
    return fault(GpuFault::Kind::NoDevice, "no CUDA device " + std::to_string(ordinal) + " (" +
                                               std::to_string(count) + " present)");
  }
  CUdevice dev = 0;
  if (auto ok = check(api, api.cuDeviceGet(&dev, static_cast<int>(ordinal)), "cuDeviceGet"); !ok) {
    return std::unexpected(ok.error());
  }
  auto info = device_info(api, dev);
  if (!info) return std::unexpected(info.error());
  const int arch = nvrtc_arch_for(info->compute_capability);
  if (arch == 0) {
    const int cc = info->compute_capability;
    return fault(GpuFault::Kind::Unsupported, "the installed NVRTC cannot compile for " +
                                                  info->props.name + " (compute capability " +
                                                  std::to_string(cc / 10) + "." +
                                                  std::to_string(cc % 10) + ")");
  }
  auto ctx = Context::retain(api, dev);
  if (!ctx) return std::unexpected(ctx.error());

  ContextScope scope(**ctx);
  if (auto ok = scope.status(); !ok) return std::unexpected(ok.error());
  CUstream raw = nullptr;
  if (auto ok = check(api, api.cuStreamCreate(&raw, kStreamNonBlocking), "cuStreamCreate"); !ok) {
    return std::unexpected(ok.error());
  }
  Stream stream(*ctx, raw);
  auto kernels = std::make_shared<CudaKernels>(*ctx, std::move(*info), arch);
  return std::unique_ptr<detail::ClientImpl>(
      std::make_unique<CudaClient>(std::move(kernels), std::move(stream)));
}

}  // namespace lumivex::gpu::cuda

namespace lumivex::gpu::detail {

GpuResult<std::unique_ptr<ClientImpl>> open_cuda(DeviceSelector device) {
  // The selector is checked before the driver is looked for: an integrated
  // device is never CUDA's, whatever is installed.
  if (!cuda::served(device)) return std::unexpected(cuda::unserved(device));
  auto api = cuda::driver_api();
  if (!api) return std::unexpected(api.error());
  // A client that cannot compile kernels is no use to the probe that picks
  // an accelerator: without NVRTC, CUDA counts as missing and the next one
  // is tried.
  if (auto nvrtc = cuda::nvrtc_library(); !nvrtc) return std::unexpected(nvrtc.error());
  return cuda::open_client(**api, device);
}

}  // namespace lumivex::gpu::detail
