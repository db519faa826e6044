// The CUDA back end's client: one non-blocking stream in the device's primary
// context, shared with every other client of the device in the process, on
// which every upload, launch and read of the client runs in order.
//
// Device memory and pinned blocks that queued work uses stay referenced by
// the client until the timeline mark after that work has signalled, so
// dropping a buffer handle right after a launch never frees memory a kernel
// still reads, and a steady stream of frames holds its memory flat.
#include "cuda/client.hpp"

#include <climits>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "backend/counters.hpp"
#include "cuda/compiler.hpp"
#include "cuda/device.hpp"
#include "cuda/driver.hpp"
#include "cuda/kernels.hpp"
#include "cuda/library.hpp"
#include "cuda/readback.hpp"
#include "cuda/timeline.hpp"

namespace lumivex::gpu::cuda {

namespace {

using backend::BufferImpl;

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

std::shared_ptr<backend::ReadState> failed_read(GpuFault f) {
  return std::make_shared<backend::ReadyRead>(std::unexpected(std::move(f)));
}

// What the work before one mark uses; kept until the mark has signalled.
struct Held {
  uint64_t seq = 0;
  std::vector<std::shared_ptr<const void>> keep;
};

class CudaClient final : public backend::ClientImpl {
 public:
  CudaClient(std::shared_ptr<CudaKernels> device, Stream stream)
      : device_(std::move(device)),
        ctx_(device_->context()),
        stream_(std::move(stream)),
        timeline_(std::make_shared<Timeline>(ctx_, stream_.get())),
        pinned_(std::make_shared<Pinned>(ctx_)) {}

  ~CudaClient() override {
    // What this client queued must finish before the buffers and blocks it
    // holds are released. A device that stays hung keeps them: freeing what
    // it may still use would be worse than the leak.
    if (!wait_all()) {
      new std::shared_ptr<Timeline>(timeline_);
      for (auto& h : in_flight_) new Held(std::move(h));
      new Held(std::move(current_));
      (void)stream_.release();
    }
  }

  const DeviceProps& props() const override { return device_->props(); }
  std::shared_ptr<backend::DeviceKernels> kernels() const override { return device_; }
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
    hold(out);  // until the clearing has run
    return out;
  }

  GpuResult<std::shared_ptr<BufferImpl>> upload(std::span<const std::byte> bytes) override {
    auto buffer = allocate(bytes.size());
    if (!buffer) return std::unexpected(buffer.error());
    std::shared_ptr<BufferImpl> out = std::move(*buffer);
    if (auto ok = copy_in(static_cast<const CudaBuffer&>(*out), 0, bytes); !ok) {
      return std::unexpected(ok.error());
    }
    hold(out);
    return out;
  }

  GpuResult<void> write(const BufferView& view, std::span<const std::byte> bytes) override {
    auto buffer = ours(view);
    if (!buffer) return std::unexpected(buffer.error());
    if (auto ok = copy_in(**buffer, view.offset, bytes); !ok) return ok;
    hold(view.buffer.impl());
    return {};
  }

  GpuResult<void> launch(backend::Kernel& kernel, LaunchGrid grid,
                         std::span<const BufferView> bindings,
                         std::span<const ScalarValue> scalars) override {
    // Kernels of this device come from CudaKernels::load().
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
    hold(k.module);
    for (const BufferView& v : bindings) hold(v.buffer.impl());
    // A long run of launches without a read still lets go of its buffers.
    if (current_.keep.size() >= kMarkEvery) {
      if (auto ok = mark(); !ok) return std::unexpected(ok.error());
    }
    return {};
  }

  GpuResult<std::vector<std::byte>> read(const BufferView& view) override {
    auto state = read_later(view);
    return state->wait();
  }

  std::shared_ptr<backend::ReadState> read_later(const BufferView& view) override {
    auto buffer = ours(view);
    if (!buffer) return failed_read(buffer.error());
    if (view.size == 0) return std::make_shared<backend::ReadyRead>(std::vector<std::byte>{});
    auto completed = retire();
    if (!completed) return failed_read(completed.error());
    auto block = pinned_->acquire(view.size, *completed);
    if (!block) return failed_read(block.error());
    const DriverApi& api = ctx_->api();
    {
      ContextScope scope(*ctx_);
      if (auto ok = check(api,
                          api.cuMemcpyDtoHAsync(block->memory.get(), (*buffer)->ptr() + view.offset,
                                                view.size, stream_.get()),
                          "cuMemcpyDtoHAsync");
          !ok) {
        pinned_->release(std::move(*block), 0, *completed);
        return failed_read(ok.error());
      }
    }
    hold(view.buffer.impl());
    auto seq = mark();
    if (!seq) {
      // The copy is queued and writes into the block: it is free once a
      // later mark has signalled.
      pinned_->release(std::move(*block), timeline_->next(), *completed);
      return failed_read(seq.error());
    }
    return std::make_shared<CudaRead>(timeline_, *seq, pinned_, std::move(*block), view.size);
  }

  GpuResult<void> wait_all() override {
    auto seq = mark();
    if (!seq) return std::unexpected(seq.error());
    if (auto ok = timeline_->wait(*seq); !ok) return ok;
    auto completed = retire();
    if (!completed) return std::unexpected(completed.error());
    return {};
  }

 private:
  // Launches between marks when no read comes.
  static constexpr size_t kMarkEvery = 4096;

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
    backend::Counters& c = backend::counters(Backend::Cuda);
    c.memory_blocks.fetch_add(1);
    c.buffers.fetch_add(1);
    return std::make_unique<CudaBuffer>(ctx_, DeviceMemory(ctx_, ptr), size);
  }

  // Queues a copy of `bytes` through a pinned block into the buffer at
  // `offset`: the caller may free its bytes on return, and a copy from
  // pageable memory may wait for the stream, which would stall behind every
  // queued launch.
  GpuResult<void> copy_in(const CudaBuffer& buffer, uint64_t offset,
                          std::span<const std::byte> bytes) {
    if (bytes.empty()) return {};
    auto completed = retire();
    if (!completed) return std::unexpected(completed.error());
    auto block = pinned_->acquire(bytes.size(), *completed);
    if (!block) return std::unexpected(block.error());
    std::memcpy(block->memory.get(), bytes.data(), bytes.size());
    const DriverApi& api = ctx_->api();
    ContextScope scope(*ctx_);
    const CUresult r = api.cuMemcpyHtoDAsync(buffer.ptr() + offset, block->memory.get(),
                                             bytes.size(), stream_.get());
    // Queued: the block is free once the next mark has signalled.
    pinned_->release(std::move(*block), r == kCudaSuccess ? timeline_->next() : 0, *completed);
    return check(api, r, "cuMemcpyHtoDAsync");
  }

  // The binding's buffer, if it is device memory of this client's context.
  GpuResult<const CudaBuffer*> ours(const BufferView& view) const {
    const auto* buffer = dynamic_cast<const CudaBuffer*>(view.buffer.impl().get());
    if (buffer == nullptr || buffer->context() != ctx_.get()) {
      return fault(GpuFault::Kind::InvalidArgument, "buffer does not belong to this CUDA device");
    }
    return buffer;
  }

  void hold(std::shared_ptr<const void> resource) { current_.keep.push_back(std::move(resource)); }

  // Closes the work queued so far under a mark; what it holds is released
  // once the mark has signalled.
  GpuResult<uint64_t> mark() {
    auto seq = timeline_->mark();
    if (!seq) return seq;
    current_.seq = *seq;
    in_flight_.push_back(std::move(current_));
    if (!spare_.empty()) {
      current_ = std::move(spare_.back());
      spare_.pop_back();
    } else {
      current_ = Held{};
    }
    return seq;
  }

  // Releases what finished work held; the highest mark known signalled.
  GpuResult<uint64_t> retire() {
    auto completed = timeline_->poll();
    if (!completed) return completed;
    while (!in_flight_.empty() && in_flight_.front().seq <= *completed) {
      Held h = std::move(in_flight_.front());
      in_flight_.pop_front();
      h.keep.clear();  // keeps its capacity for reuse
      spare_.push_back(std::move(h));
    }
    return completed;
  }

  std::shared_ptr<CudaKernels> device_;
  std::shared_ptr<Context> ctx_;
  Stream stream_;
  std::shared_ptr<Timeline> timeline_;
  std::shared_ptr<Pinned> pinned_;
  Held current_;
  std::deque<Held> in_flight_;
  std::vector<Held> spare_;
  std::vector<CUdeviceptr> pointers_;
  std::vector<void*> params_;
  std::vector<uint32_t> words_;
  uint64_t submits_ = 0;
};

// The process's devices: one context and one table of kernels per device
// and driver, shared by every client while one lives.
struct Registry {
  struct Entry {
    const DriverApi* api;
    CUdevice device;
    std::weak_ptr<CudaKernels> kernels;
  };
  std::mutex mutex;
  std::vector<Entry> entries;
};

Registry& registry() {
  static Registry* const r = new Registry();  // never destroyed: used during exit
  return *r;
}

GpuResult<std::shared_ptr<CudaKernels>> shared_device(const DriverApi& api, CUdevice dev,
                                                      DeviceInfo info, int arch) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  std::erase_if(r.entries, [](const Registry::Entry& e) { return e.kernels.expired(); });
  for (const auto& e : r.entries) {
    if (e.api != &api || e.device != dev) continue;
    if (auto live = e.kernels.lock()) return live;
  }
  auto ctx = Context::retain(api, dev);
  if (!ctx) return std::unexpected(ctx.error());
  backend::counters(Backend::Cuda).devices.fetch_add(1);
  auto kernels = std::make_shared<CudaKernels>(std::move(*ctx), std::move(info), arch);
  r.entries.push_back(Registry::Entry{.api = &api, .device = dev, .kernels = kernels});
  return kernels;
}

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

GpuResult<std::unique_ptr<backend::ClientImpl>> open_client(const DriverApi& api,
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
  auto shared = shared_device(api, dev, std::move(*info), arch);
  if (!shared) return std::unexpected(shared.error());
  const std::shared_ptr<Context>& ctx = (*shared)->context();

  ContextScope scope(*ctx);
  if (auto ok = scope.status(); !ok) return std::unexpected(ok.error());
  CUstream raw = nullptr;
  if (auto ok = check(api, api.cuStreamCreate(&raw, kStreamNonBlocking), "cuStreamCreate"); !ok) {
    return std::unexpected(ok.error());
  }
  Stream stream(ctx, raw);
  return std::unique_ptr<backend::ClientImpl>(
      std::make_unique<CudaClient>(std::move(*shared), std::move(stream)));
}

GpuResult<std::unique_ptr<backend::ClientImpl>> open_cuda(DeviceSelector device) {
  // The selector is checked before the driver is looked for: an integrated
  // device is never CUDA's, whatever is installed.
  if (!served(device)) return std::unexpected(unserved(device));
  auto api = driver_api();
  if (!api) return std::unexpected(api.error());
  // A client that cannot compile kernels is no use to the probe that picks
  // an accelerator: without NVRTC, CUDA counts as missing and the next one
  // is tried.
  if (auto nvrtc = nvrtc_library(); !nvrtc) return std::unexpected(nvrtc.error());
  return open_client(**api, device);
}

}  // namespace lumivex::gpu::cuda
