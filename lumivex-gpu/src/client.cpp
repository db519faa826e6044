// The client's front end: everything both back ends share. It checks
// launches against the kernel description and the device, detects aliased
// bindings, keys compiled kernels, consults the on-disk cache and compiles on
// a thread with the configured stack; the back end only generates, compiles,
// loads, allocates, records and reads.
#include "lumivex/gpu/client.hpp"

#include <exception>
#include <memory>
#include <new>
#include <string>
#include <unordered_map>
#include <utility>

#include "backend.hpp"
#include "cache/disk_cache.hpp"
#include "compile_thread.hpp"
#include "lumivex/gpu/config.hpp"

namespace lumivex::gpu {
namespace detail {

// Per-client state of the front end.
class ClientFront {
 public:
  explicit ClientFront(std::unique_ptr<ClientImpl> impl) : impl_(std::move(impl)) {}

  ClientImpl& impl() { return *impl_; }
  const DeviceProps& props() const { return impl_->props(); }

  // Returns the client's one Kernel for this spec and alias mask, building it on first use. The
  // map owns each kernel through a unique_ptr and has no entry erased, so the raw pointer handed
  // out survives later insertions and rehashing and stays valid as long as this front does.
  // Nothing here takes a lock, so calls on one client must not overlap.
  GpuResult<Kernel*> prepare(const KernelSpec& spec, uint32_t alias_mask) {
    const KernelKey key = spec.key(alias_mask);
    if (auto it = kernels_.find(key); it != kernels_.end()) return it->second.get();
    // A hit in the map skips this test, since a kernel gets there only after passing it and the
    // device's limits are those of the same client. Testing before build() spares a compile whose
    // result the device could not run.
    if (auto limits = check_limits(spec); !limits) return std::unexpected(limits.error());
    auto kernel = build(spec, alias_mask, key);
    if (!kernel) return std::unexpected(kernel.error());
    (*kernel)->spec = spec;
    (*kernel)->key = key;
    (*kernel)->alias_mask = alias_mask;
    // The pointer is taken before the move into the map empties the unique_ptr. A failed build
    // returns earlier and leaves no entry, so the next call for the same key tries again.
    Kernel* raw = kernel->get();
    kernels_.emplace(key, std::move(*kernel));
    return raw;
  }

  // Checks the launch, picks the specialisation that matches how its bindings overlap, then hands
  // it to the back end. The kernel passed in is a starting point: its spec is kept, but its alias
  // mask gives way to the one found in these bindings.
  GpuResult<void> launch(Kernel* kernel, LaunchGrid grid, std::span<const BufferView> bindings,
                         std::span<const ScalarValue> scalars) {
    const KernelSpec& spec = kernel->spec;
    // This has to precede alias_mask_of(), which adds offset and size without an overflow test.
    // Once each view is known to lie inside its buffer, those sums cannot wrap.
    auto checked = check_launch(spec, grid, bindings, scalars);
    if (!checked) return std::unexpected(checked.error());
    const uint32_t mask = alias_mask_of(bindings);
    // A kernel prepared with mask 0 but launched with overlapping bindings 0 and 1 is swapped for
    // the one with mask 3. The swap goes both ways: a kernel prepared for aliasing is exchanged
    // for the mask 0 form when nothing overlaps. The first such launch may compile, later ones
    // find the kernel in the map.
    if (mask != kernel->alias_mask) {
      auto other = prepare(spec, mask);
      if (!other) return std::unexpected(other.error());
      kernel = *other;
    }
    // An empty grid is a success that does no work and is not counted. It is tested after the
    // checks, so wrong bindings or scalars are reported even when there is nothing to run.
    if (grid.x == 0 || grid.y == 0 || grid.z == 0) return {};
    ++launches_;
    return impl_->launch(*kernel, grid, bindings, scalars);
  }

  // Tests that a view has a buffer and lies within it; `what` names the view in the message. An
  // empty view passes, even one at the very end of the buffer, so callers decide what a size of 0
  // means to them.
  GpuResult<void> check_view(const BufferView& v, const char* what) const {
    if (!v.buffer.valid()) {
      return fault(GpuFault::Kind::InvalidArgument, std::string(what) + ": no buffer");
    }
    const uint64_t size = v.buffer.size();
    // Written as a subtraction because offset + size can wrap: offset 16 with size 2^64 - 8 would
    // add up to 8 and seem to fit. The first test keeps the subtraction from going below zero.
    // With a buffer of 1000 bytes and offset 900, size 200 is refused since only 100 bytes remain.
    if (v.offset > size || v.size > size - v.offset) {
      return fault(GpuFault::Kind::InvalidArgument,
                   std::string(what) + ": bytes [" + std::to_string(v.offset) + ", " +
                       std::to_string(v.offset + v.size) + ") lie outside a buffer of " +
                       std::to_string(size) + " bytes");
    }
    return {};
  }

  // Compiles and cache loads count kernels built by this client, so a kernel found again in the
  // map adds to neither. The number of submits is the back end's own.
  GpuClient::Stats stats() const {
    return GpuClient::Stats{launches_, impl_->submits(), compiles_, cache_loads_};
  }

 private:
  GpuResult<void> check_limits(const KernelSpec& spec) const {
    const DeviceProps& p = props();
    const uint64_t shared = spec.shared_bytes();
    // Unlike the two limits below, this one has no exemption for 0: a device that reports no
    // shared memory refuses any kernel that uses some.
    if (shared > p.max_shared_bytes) {
      return fault(GpuFault::Kind::Limit,
                   "kernel " + spec.name + " needs " + std::to_string(shared) +
                       " bytes of shared memory per workgroup, the device offers " +
                       std::to_string(p.max_shared_bytes));
    }
    // A limit of 0 means the device states none, and the test is skipped; the same holds for the
    // scalar bytes below.
    if (p.max_group_threads != 0 && spec.group.count() > p.max_group_threads) {
      return fault(GpuFault::Kind::Limit, "kernel " + spec.name + " needs " +
                                              std::to_string(spec.group.count()) +
                                              " threads per workgroup, the device offers " +
                                              std::to_string(p.max_group_threads));
    }
    if (p.max_push_constant_bytes != 0 && spec.scalar_bytes() > p.max_push_constant_bytes) {
      return fault(GpuFault::Kind::Limit, "kernel " + spec.name + " needs " +
                                              std::to_string(spec.scalar_bytes()) +
                                              " bytes of scalar arguments, the device offers " +
                                              std::to_string(p.max_push_constant_bytes));
    }
    if (spec.uses_subgroups) {
      if (auto ok = check_subgroups(spec); !ok) return ok;
    }
    return {};
  }

  // The eight-lane groups must be aligned eighths of whole subgroups whose
  // lanes the shuffles can read. A device that cannot promise it would run
  // the kernel and return garbage, so it is refused by name, and the caller
  // can try the next accelerator.
  GpuResult<void> check_subgroups(const KernelSpec& spec) const {
    const DeviceProps& p = props();
    const std::string need = "kernel " + spec.name + " needs ";
    // This is a mistake in the kernel, not a lack in the device, hence InvalidArgument: no other
    // accelerator would accept it either. The refusals below are Unsupported, which tells the
    // caller that another device may do.
    if (spec.group.count() % 8 != 0) {
      return fault(GpuFault::Kind::InvalidArgument,
                   "kernel " + spec.name +
                       " uses eight-lane subgroups but its workgroup is not a multiple of 8");
    }
    const uint32_t ops = kSubgroupShuffle | kSubgroupShuffleRelative;
    // Both bits must be set; a device with plain shuffles but no relative ones is refused too.
    if ((p.subgroup_ops & ops) != ops) {
      return fault(GpuFault::Kind::Unsupported,
                   need + "subgroup shuffles and relative shuffles in compute, which device " +
                       p.name + " does not offer");
    }
    // The first test is not redundant: a reported size of 0 would pass the modulo. Sizes 8, 16, 32
    // and 64 are accepted, 4 and 12 are not.
    if (p.subgroup_size < 8 || p.subgroup_size % 8 != 0) {
      return fault(GpuFault::Kind::Unsupported,
                   need + "subgroups of a multiple of 8 lanes, device " + p.name + " has " +
                       std::to_string(p.subgroup_size));
    }
    if (!p.full_subgroups) {
      return fault(GpuFault::Kind::Unsupported,
                   need + "full subgroups in compute, which device " + p.name + " cannot promise");
    }
    // Vulkan makes whole subgroups only of a workgroup whose x extent is a
    // multiple of the subgroup size; CUDA's warps are consecutive threads.
    if (p.backend == Backend::Vulkan && spec.group.x % p.subgroup_size != 0) {
      // For example, subgroups of 32 lanes fit 64 threads along x, but 48 leave a remainder of 16
      // and are refused, even if y makes the total a multiple of 32.
      return fault(GpuFault::Kind::Unsupported,
                   need + "whole subgroups, but device " + p.name + " has subgroups of " +
                       std::to_string(p.subgroup_size) + " lanes, which do not divide its " +
                       std::to_string(spec.group.x) + " threads along x");
    }
    return {};
  }

  // The counts come first because the loops below index the spec's buffers and scalars by the
  // position of the argument. It reads only the spec and the device's properties, so a refused
  // launch leaves the client as it was.
  GpuResult<void> check_launch(const KernelSpec& spec, LaunchGrid grid,
                               std::span<const BufferView> bindings,
                               std::span<const ScalarValue> scalars) const {
    if (bindings.size() != spec.buffers.size()) {
      return fault(GpuFault::Kind::InvalidArgument,
                   "kernel " + spec.name + " binds " + std::to_string(spec.buffers.size()) +
                       " buffers, got " + std::to_string(bindings.size()));
    }
    if (scalars.size() != spec.scalars.size()) {
      return fault(GpuFault::Kind::InvalidArgument,
                   "kernel " + spec.name + " takes " + std::to_string(spec.scalars.size()) +
                       " scalars, got " + std::to_string(scalars.size()));
    }
    const DeviceProps& p = props();
    for (size_t i = 0; i < bindings.size(); ++i) {
      const BufferView& v = bindings[i];
      // The usual binding passes every test; its message is built only for a
      // refusal, since a launch is queued thousands of times per frame.
      const bool fits = v.buffer.valid() && v.offset <= v.buffer.size() &&
                        v.size <= v.buffer.size() - v.offset && v.size != 0 &&
                        v.offset % p.storage_offset_alignment == 0 &&
                        (p.max_storage_range == 0 || v.size <= p.max_storage_range);
      if (fits) continue;
      // From here on at least one of the tests above has failed, and the same conditions are taken
      // one by one to find which. A condition added to `fits` needs its own refusal below, or the
      // binding would slip through to the next round of the loop.
      const std::string what = "kernel " + spec.name + " buffer " + spec.buffers[i].name;
      if (auto ok = check_view(v, what.c_str()); !ok) return ok;
      if (v.size == 0) {
        return fault(GpuFault::Kind::InvalidArgument, what + ": empty view");
      }
      if (v.offset % p.storage_offset_alignment != 0) {
        return fault(GpuFault::Kind::InvalidArgument,
                     what + ": offset " + std::to_string(v.offset) +
                         " is not a multiple of the device's storage-buffer alignment " +
                         std::to_string(p.storage_offset_alignment));
      }
      if (p.max_storage_range != 0 && v.size > p.max_storage_range) {
        return fault(GpuFault::Kind::Limit,
                     what + ": binding of " + std::to_string(v.size) +
                         " bytes exceeds the device's largest storage-buffer range of " +
                         std::to_string(p.max_storage_range) + " bytes");
      }
    }
    for (size_t i = 0; i < scalars.size(); ++i) {
      const ScalarType want = spec.scalars[i].type;
      // The index depends on the order of the alternatives in ScalarValue; reordering them there
      // would make this test accept the wrong types. There is no conversion: an int32 given for a
      // Uint scalar is refused even if its value would fit.
      const size_t have = scalars[i].index();  // int32, uint32, float
      const bool match = (want == ScalarType::Int && have == 0) ||
                         (want == ScalarType::Uint && have == 1) ||
                         (want == ScalarType::Float && have == 2);
      if (!match) {
        return fault(
            GpuFault::Kind::InvalidArgument,
            "kernel " + spec.name + " scalar " + spec.scalars[i].name + " has the wrong type");
      }
    }
    const uint32_t dims[3] = {grid.x, grid.y, grid.z};
    for (int a = 0; a < 3; ++a) {
      // A device that reports 0 for an axis is held to 65535, the smallest maximum Vulkan lets a
      // device have. Zero extents pass here and are dealt with by launch().
      const uint32_t limit = p.max_group_count[a] != 0 ? p.max_group_count[a] : 65535u;
      if (dims[a] > limit) {
        return fault(GpuFault::Kind::Limit, "kernel " + spec.name + " launches " +
                                                std::to_string(dims[a]) +
                                                " workgroups along axis " + "xyz"[a] +
                                                ", the device allows " + std::to_string(limit));
      }
    }
    return {};
  }

  // Bindings of one buffer over overlapping bytes may not be declared
  // restrict; such launches use their own specialisation.
  static uint32_t alias_mask_of(std::span<const BufferView> bindings) {
    // Bit i stands for binding i, and every binding that overlaps another has its bit set.
    uint32_t mask = 0;
    for (size_t i = 0; i < bindings.size(); ++i) {
      for (size_t j = i + 1; j < bindings.size(); ++j) {
        const BufferView& a = bindings[i];
        const BufferView& b = bindings[j];
        if (a.buffer.impl() != b.buffer.impl()) continue;
        // The ranges are half open, so neighbours do not count as overlapping: [0, 256) and [256,
        // 512) give nothing, while [0, 300) and [256, 512) in bindings 0 and 1 give mask 3. Two
        // read-only views over the same bytes count as well, since access is not looked at.
        if (a.offset < b.offset + b.size && b.offset < a.offset + a.size) {
          mask |= (1u << i) | (1u << j);
        }
      }
    }
    return mask;
  }

  // Generates, then loads from the disk cache or compiles and stores.
  GpuResult<std::unique_ptr<Kernel>> build(const KernelSpec& spec, uint32_t alias_mask,
                                           const KernelKey& key) {
    const Compiler& compiler = impl_->compiler();
    // The source is generated even when the blob turns out to be on disk, because the disk key is
    // made from it. A change in the generator that alters the source therefore leads to another
    // key, with no version number to keep up by hand.
    auto source = compiler.generate(spec, alias_mask, key);
    if (!source) return std::unexpected(source.error());
    const RuntimeConfig& config = runtime_config();
    std::optional<KernelKey> disk_key;
    if (config.kernel_cache_dir) {
      disk_key = disk_cache_key(props().backend, props().identity, compiler.identity(), *source);
      if (auto blob = disk_cache_load(*config.kernel_cache_dir, *disk_key)) {
        // The count goes up only once the back end has accepted the blob. On failure the error is
        // dropped on purpose and control falls through to the compile below.
        if (auto k = impl_->load(spec, *blob)) {
          ++cache_loads_;
          return k;
        }
        // A stored entry that does not load is recompiled and replaced.
      }
    }
    auto blob = compile_on_thread(compiler, spec, *source, config.compile_thread_stack);
    if (!blob) return std::unexpected(blob.error());
    // Counted before the load, so a blob that compiles but that the back end then refuses still
    // shows up in the statistics.
    ++compiles_;
    auto k = impl_->load(spec, *blob);
    if (!k) return std::unexpected(k.error());
    // Stored only after the blob has loaded, so one that this device refuses does not reach the
    // disk. `disk_key` is set only when a cache folder is configured, which makes the dereference
    // of the folder valid here.
    if (disk_key) disk_cache_store(*config.kernel_cache_dir, *disk_key, *blob);
    return k;
  }

 public:
  static GpuResult<std::vector<std::byte>> compile_on_thread(const Compiler& compiler,
                                                             const KernelSpec& spec,
                                                             const std::string& source,
                                                             size_t stack) {
    // This value stays in place if the work below never runs, so the caller gets an error and not
    // an empty blob. The lambda writes to `out` by reference, hence run_with_stack() must not
    // return before the work has ended.
    GpuResult<std::vector<std::byte>> out = fault(GpuFault::Kind::Compile, "compile did not run");
    run_with_stack(stack, [&] {
      // Exceptions are turned into faults inside the work itself, because one thrown on another
      // thread cannot reach the guarded() around the caller. The handler for bad_alloc must come
      // before the one for std::exception, its base class.
      try {
        out = compiler.compile(spec, source);
      } catch (const std::bad_alloc&) {
        out = fault(GpuFault::Kind::OutOfMemory, "out of memory compiling kernel " + spec.name);
      } catch (const std::exception& e) {
        out = fault(GpuFault::Kind::Compile,
                    "compiling kernel " + spec.name + " failed: " + e.what());
      } catch (...) {
        out = fault(GpuFault::Kind::Compile, "compiling kernel " + spec.name + " failed");
      }
    });
    return out;
  }

 private:
  // Declared before the kernels so that it is destroyed after them: members go in reverse order,
  // and a kernel may still need its back end while it is torn down.
  std::unique_ptr<ClientImpl> impl_;
  std::unordered_map<KernelKey, std::unique_ptr<Kernel>, KernelKeyHash> kernels_;
  uint64_t launches_ = 0;
  uint64_t compiles_ = 0;
  uint64_t cache_loads_ = 0;
};

}  // namespace detail

namespace {

// Runs `f` and turns any exception into a fault, so the public calls report failures through their
// result alone. `f` must return a GpuResult, as the handlers return a fault as that same type.
// Lambdas that return both values and errors spell out their return type, since it could not be
// deduced.
template <class F>
auto guarded(const char* what, F&& f) -> decltype(f()) {
  try {
    return f();
  } catch (const std::bad_alloc&) {
    return fault(GpuFault::Kind::OutOfMemory, std::string(what) + ": out of host memory");
  } catch (const std::exception& e) {
    return fault(GpuFault::Kind::Device, std::string(what) + ": " + e.what());
  } catch (...) {
    return fault(GpuFault::Kind::Device, std::string(what) + ": unknown failure");
  }
}

// Chooses a compiler without opening a device, for the offline functions at the end of the file.
// Whatever is not Cuda is taken as Vulkan, as in open() and list_devices().
const detail::Compiler& compiler_for(Backend backend) {
  return backend == Backend::Cuda ? detail::cuda_compiler() : detail::vulkan_compiler();
}

}  // namespace

GpuBuffer::GpuBuffer(std::shared_ptr<detail::BufferImpl> impl) : impl_(std::move(impl)) {}
uint64_t GpuBuffer::size() const { return impl_ ? impl_->size() : 0; }
// Does not check the range; a view that leaves the buffer is refused when it is launched with or
// read.
BufferView GpuBuffer::view(uint64_t offset, uint64_t size) const {
  return BufferView{*this, offset, size};
}
BufferView GpuBuffer::whole() const { return BufferView{*this, 0, size()}; }

ReadFuture::ReadFuture(std::shared_ptr<detail::ReadState> state) : state_(std::move(state)) {}
// A future dropped without a wait tells its read that nobody will collect the result. After
// wait(), or once moved from, the state is null and there is nothing to abandon.
ReadFuture::~ReadFuture() {
  if (state_) state_->abandon();
}
GpuResult<std::vector<std::byte>> ReadFuture::wait() {
  if (!state_) return fault(GpuFault::Kind::InvalidArgument, "read already waited on");
  // Moving the state out first makes the read single-use: whether the wait succeeds, fails or
  // throws, a second call finds null and gets InvalidArgument, and the destructor does not abandon
  // a read already waited on.
  auto state = std::move(state_);
  return guarded("read-back", [&] { return state->wait(); });
}

const KernelKey& PreparedKernel::key() const { return kernel_->key; }
const KernelSpec& PreparedKernel::spec() const { return kernel_->spec; }

// The special members are defined here because ClientFront is complete only in this file, and
// destroying it needs the full type. A default-constructed or moved-from client has no front, and
// the other methods use it without a test, so they may be called only on a client that came from
// open().
GpuClient::GpuClient() = default;
GpuClient::GpuClient(GpuClient&&) noexcept = default;
GpuClient& GpuClient::operator=(GpuClient&&) noexcept = default;
GpuClient::~GpuClient() = default;
GpuClient::GpuClient(std::unique_ptr<detail::ClientFront> front) : front_(std::move(front)) {}

GpuResult<GpuClient> GpuClient::open(Backend backend, DeviceSelector device) {
  return guarded("opening a GPU client", [&]() -> GpuResult<GpuClient> {
    (void)runtime_config();  // the first client fixes the configuration
    auto impl = backend == Backend::Cuda ? detail::open_cuda(device) : detail::open_vulkan(device);
    if (!impl) return std::unexpected(impl.error());
    return GpuClient(std::make_unique<detail::ClientFront>(std::move(*impl)));
  });
}

const DeviceProps& GpuClient::props() const { return front_->props(); }
Backend GpuClient::backend() const { return front_->props().backend; }

GpuResult<GpuBuffer> GpuClient::upload_bytes(std::span<const std::byte> bytes) {
  return guarded("upload", [&]() -> GpuResult<GpuBuffer> {
    if (bytes.empty()) return fault(GpuFault::Kind::InvalidArgument, "upload of zero bytes");
    auto b = front_->impl().upload(bytes);
    if (!b) return std::unexpected(b.error());
    return GpuBuffer(std::move(*b));
  });
}

GpuResult<GpuBuffer> GpuClient::alloc_bytes(uint64_t size) {
  return guarded("allocation", [&]() -> GpuResult<GpuBuffer> {
    if (size == 0) return fault(GpuFault::Kind::InvalidArgument, "allocation of zero bytes");
    auto b = front_->impl().alloc(size);
    if (!b) return std::unexpected(b.error());
    return GpuBuffer(std::move(*b));
  });
}

// The result points at a kernel owned by this client and must not be used after the client is
// gone. Preparing ahead moves the compile out of the first launch, provided the mask given is the
// one its bindings will produce.
GpuResult<PreparedKernel> GpuClient::prepare(const KernelSpec& spec, uint32_t alias_mask) {
  return guarded("kernel preparation", [&]() -> GpuResult<PreparedKernel> {
    auto k = front_->prepare(spec, alias_mask);
    if (!k) return std::unexpected(k.error());
    return PreparedKernel(*k);
  });
}

GpuResult<void> GpuClient::launch(const KernelSpec& spec, LaunchGrid grid,
                                  std::span<const BufferView> bindings,
                                  std::span<const ScalarValue> scalars) {
  return guarded("launch", [&]() -> GpuResult<void> {
    // Costs a key computation and a map lookup on each launch once the kernel exists. Mask 0 is
    // only the start; the front's launch() looks up another specialisation if the bindings
    // overlap.
    auto k = front_->prepare(spec, 0);
    if (!k) return std::unexpected(k.error());
    return front_->launch(*k, grid, bindings, scalars);
  });
}

GpuResult<void> GpuClient::launch(const PreparedKernel& kernel, LaunchGrid grid,
                                  std::span<const BufferView> bindings,
                                  std::span<const ScalarValue> scalars) {
  return guarded("launch", [&]() -> GpuResult<void> {
    if (!kernel.valid()) return fault(GpuFault::Kind::InvalidArgument, "launch of no kernel");
    return front_->launch(kernel.get(), grid, bindings, scalars);
  });
}

GpuResult<std::vector<std::byte>> GpuClient::read_blocking(const BufferView& view) {
  return guarded("read-back", [&]() -> GpuResult<std::vector<std::byte>> {
    // The check precedes the shortcut for empty views, so a view without a buffer is an error even
    // at size 0, while an empty view of a real buffer gives an empty result without troubling the
    // back end.
    if (auto ok = front_->check_view(view, "read-back"); !ok) return std::unexpected(ok.error());
    if (view.size == 0) return std::vector<std::byte>{};
    return front_->impl().read(view);
  });
}

ReadFuture GpuClient::read_later(const BufferView& view) {
  auto state = guarded("read-back", [&]() -> GpuResult<std::shared_ptr<detail::ReadState>> {
    if (auto ok = front_->check_view(view, "read-back"); !ok) return std::unexpected(ok.error());
    if (view.size == 0) {
      return std::make_shared<detail::ReadyRead>(std::vector<std::byte>{});
    }
    return front_->impl().read_later(view);
  });
  // An error found now is packed into a finished read, so the caller learns of it from wait() like
  // any later failure and has a single place to handle errors.
  if (!state)
    return ReadFuture(std::make_shared<detail::ReadyRead>(std::unexpected(state.error())));
  return ReadFuture(std::move(*state));
}

GpuResult<void> GpuClient::wait_all() {
  return guarded("wait", [&] { return front_->impl().wait_all(); });
}

GpuClient::Stats GpuClient::stats() const { return front_->stats(); }

// Needs no client or device, so neither the device limits nor subgroup support are checked; source
// for a kernel that a given device would refuse is still produced.
GpuResult<std::string> generate_source(Backend backend, const KernelSpec& spec,
                                       uint32_t alias_mask) {
  return guarded("code generation", [&] {
    return compiler_for(backend).generate(spec, alias_mask, spec.key(alias_mask));
  });
}

GpuResult<std::vector<std::byte>> compile_offline(Backend backend, const KernelSpec& spec,
                                                  uint32_t alias_mask) {
  return guarded("compilation", [&]() -> GpuResult<std::vector<std::byte>> {
    const detail::Compiler& compiler = compiler_for(backend);
    auto source = compiler.generate(spec, alias_mask, spec.key(alias_mask));
    if (!source) return std::unexpected(source.error());
    // Shares the compile step with build(), including the configured stack and the translation of
    // exceptions, but neither reads nor writes the disk cache and does not try to load the blob.
    return detail::ClientFront::compile_on_thread(compiler, spec, *source,
                                                  runtime_config().compile_thread_stack);
  });
}

GpuResult<std::vector<DeviceProps>> list_devices(Backend backend) {
  return guarded("device listing", [&] {
    return backend == Backend::Cuda ? detail::list_cuda_devices() : detail::list_vulkan_devices();
  });
}

}  // namespace lumivex::gpu
