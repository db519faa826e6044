// The client's front end: everything both back ends share. It checks
// launches against the kernel description and the device, detects aliased
// bindings, keys compiled kernels and has them built on compile threads
// (kernel_build.hpp), one at a time, several at once or in the background;
// the back end only generates, compiles, loads, allocates, records and reads.
#include "lumivex/gpu/client.hpp"

#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>

#include "backend/backend.hpp"
#include "backend/process_exit.hpp"
#include "codegen/glsl.hpp"
#include "compile/background_build.hpp"
#include "compile/compile_thread.hpp"
#include "compile/kernel_build.hpp"
#include "cuda/client.hpp"
#include "cuda/compiler.hpp"
#include "cuda/device.hpp"
#include "lumivex/gpu/config.hpp"
#include "vulkan/client.hpp"

namespace lumivex::gpu {
namespace client {

// Per-client state of the front end.
class ClientFront {
 public:
  // device_ is read from impl_ and not from the parameter, which has already been moved out. This
  // relies on impl_ being declared before device_, because members are initialised in declaration
  // order.
  explicit ClientFront(std::unique_ptr<backend::ClientImpl> impl)
      : impl_(std::move(impl)), device_(impl_->kernels()) {}

  backend::ClientImpl& impl() { return *impl_; }
  const DeviceProps& props() const { return impl_->props(); }

  // Kernels prepared from now on reach their buffers by address; kernels
  // prepared before keep their form.
  GpuResult<void> reach_buffers_by_address() {
    // A max_address_range of zero marks a device that cannot do this, and the client then keeps
    // its form. Once by_address_ is set nothing in this class clears it, so the switch holds for
    // the rest of the client's life.
    if (props().max_address_range == 0) {
      return fault(GpuFault::Kind::Unsupported,
                   "device " + props().name + " cannot reach buffers by address");
    }
    by_address_ = true;
    return {};
  }
  bool reaches_buffers_by_address() const { return by_address_; }

  // The device limits a preparation of `spec` in this client's form checks.
  GpuResult<void> fits(const KernelSpec& given) const {
    // The limits are checked on the form that would really be compiled. The description is copied
    // only when its form differs, so a plain one is checked as it stands.
    if (!takes_own_form(given)) return compile::check_limits(props(), given);
    return compile::check_limits(props(), own_form(given));
  }

  // The kernel of `spec` in this client's form, with the driver's compiles
  // it set going settled.
  GpuResult<std::shared_ptr<backend::Kernel>> prepare(const KernelSpec& spec, uint32_t alias_mask) {
    // The kernel is in this client's maps before the driver's compiles are waited for. If that
    // wait runs out of time the caller gets the error, but a later call finds the kernel again
    // without building it.
    auto kernel = prepare_formed(spec, alias_mask);
    if (!kernel) return kernel;
    if (auto settled = settle_driver_compiles(); !settled) return std::unexpected(settled.error());
    return kernel;
  }

  // A kernel compiled in this client's own form (by address, or with its
  // texel reads as storage buffers) is also remembered under the key of the
  // description the caller gave, so the usual launch finds it without
  // copying the description.
  GpuResult<std::shared_ptr<backend::Kernel>> prepare_formed(const KernelSpec& spec,
                                                             uint32_t alias_mask) {
    const KernelKey key = spec.key(alias_mask);
    // A description already in this client's form goes straight on under its own key; addressed_
    // is only for keys whose description has to be changed first.
    if (!takes_own_form(spec)) return prepare_keyed(spec, alias_mask, key);
    if (auto it = addressed_.find(key); it != addressed_.end()) return it->second;
    const KernelSpec addressed = own_form(spec);
    auto kernel = prepare_keyed(addressed, alias_mask, addressed.key(alias_mask));
    // Only success is remembered, so a failed build is tried again at the next call. The same
    // kernel is then held twice: in local_ under the key of the changed description and in
    // addressed_ under the caller's key.
    if (kernel) addressed_.emplace(key, *kernel);
    return kernel;
  }

  // Expects a description already in this client's form together with its matching key. It looks
  // for a built kernel first, then checks the limits, and builds last, so a kernel that is already
  // there costs neither a check nor a compile.
  GpuResult<std::shared_ptr<backend::Kernel>> prepare_keyed(const KernelSpec& spec,
                                                            uint32_t alias_mask,
                                                            const KernelKey& key) {
    if (auto k = known(key)) return k;
    if (auto limits = compile::check_limits(props(), spec); !limits)
      return std::unexpected(limits.error());
    const compile::BuildRequest request{.spec = &spec, .alias_mask = alias_mask, .key = key};
    auto built = compile::build_kernels(device_, std::span(&request, 1), counters_, 1);
    // There are two layers of failure: this one means the build as a whole could not run, while
    // the single entry of the result carries the outcome of this kernel's own compile.
    if (!built) return std::unexpected(built.error());
    GpuResult<std::shared_ptr<backend::Kernel>> kernel = std::move(built->front());
    if (kernel) local_.emplace(key, *kernel);
    return kernel;
  }

  // Works in three passes: put every description into this client's form and compute its key, sort
  // out which keys need a build, then build those together and hand the results back in the
  // caller's order. All kernels here are prepared with alias mask 0, that is, for bindings that do
  // not overlap.
  GpuResult<std::vector<std::shared_ptr<backend::Kernel>>> prepare_all(
      std::span<const KernelSpec> given) {
    // The descriptions in this client's form, and the keys the caller knows
    // them by.
    std::vector<KernelKey> given_keys(given.size());
    std::vector<bool> formed(given.size());
    std::vector<KernelSpec> own;
    const bool any_formed =
        std::ranges::any_of(given, [&](const KernelSpec& s) { return takes_own_form(s); });
    if (any_formed) own.reserve(given.size());
    for (size_t i = 0; i < given.size(); ++i) {
      given_keys[i] = given[i].key(0);
      formed[i] = takes_own_form(given[i]);
      // As soon as one description needs another form, all of them are copied, so that index i
      // means the same description in given, own, formed and the key lists.
      if (any_formed) own.push_back(formed[i] ? own_form(given[i]) : given[i]);
    }
    const std::span<const KernelSpec> specs = any_formed ? std::span<const KernelSpec>(own) : given;
    std::vector<std::shared_ptr<backend::Kernel>> out(specs.size());
    // The filler stays in place only for a later duplicate of a key that is being built; the last
    // pass never reads it, because it follows `first` to the entry that was built.
    std::vector<GpuResult<std::shared_ptr<backend::Kernel>>> outcome(
        specs.size(), fault(GpuFault::Kind::Compile, "compile did not run"));
    std::vector<KernelKey> keys(specs.size());
    // One build per key: a later description of a key takes the first's.
    std::vector<size_t> todo;
    std::unordered_map<KernelKey, size_t, KernelKeyHash> first;
    for (size_t i = 0; i < specs.size(); ++i) {
      keys[i] = formed[i] ? specs[i].key(0) : given_keys[i];
      if (auto k = known(keys[i])) {
        outcome[i] = std::move(k);
      } else if (auto limits = compile::check_limits(props(), specs[i]); !limits) {
        // A description over the limits is recorded and the loop goes on, so the others are still
        // built. It never enters `first`, so each duplicate of it carries its own error.
        outcome[i] = std::unexpected(limits.error());
      } else if (first.try_emplace(keys[i], i).second) {
        todo.push_back(i);
      }
    }
    if (!todo.empty()) {
      std::vector<compile::BuildRequest> requests;
      requests.reserve(todo.size());
      for (size_t i : todo)
        requests.push_back({.spec = &specs[i], .alias_mask = 0, .key = keys[i]});
      // One thread per kernel up to the hardware's count: 3 kernels on 8 hardware threads use 3,
      // while 20 kernels use 8.
      const size_t threads = std::min<size_t>(todo.size(), compile_threads());
      auto built = compile::build_kernels(device_, requests, counters_, threads);
      if (!built) return std::unexpected(built.error());
      for (size_t t = 0; t < todo.size(); ++t) outcome[todo[t]] = std::move((*built)[t]);
    }
    // Every kernel built is kept, even when another failed: the caller's
    // next attempt finds it.
    const GpuFault* failure = nullptr;
    for (size_t i = 0; i < specs.size(); ++i) {
      auto it = first.find(keys[i]);
      const GpuResult<std::shared_ptr<backend::Kernel>>& r =
          it != first.end() ? outcome[it->second] : outcome[i];
      if (!r) {
        // The first failure in the caller's order is the one reported. The pointer refers into
        // outcome, which is no longer changed from here on.
        if (failure == nullptr) failure = &r.error();
        continue;
      }
      // Copied and not moved, because several duplicates may read the same outcome entry.
      out[i] = *r;
      local_.emplace(keys[i], *r);
      if (formed[i]) addressed_.emplace(given_keys[i], *r);
    }
    if (failure != nullptr) return std::unexpected(*failure);
    if (auto settled = settle_driver_compiles(); !settled) return std::unexpected(settled.error());
    return out;
  }

  // Every way out hands back a build object: a kernel already known, a limit exceeded or a
  // compiler that cannot be set up becomes a build that is already finished, so the caller learns
  // of it in the same way as of a real compile.
  std::shared_ptr<compile::BackgroundBuild> prepare_background(const KernelSpec& given,
                                                               uint32_t alias_mask) {
    // The optional keeps the changed description alive for the rest of the call, since spec refers
    // into it, and avoids a copy when the caller's form will do.
    std::optional<KernelSpec> addressed;
    if (takes_own_form(given)) addressed = own_form(given);
    const KernelSpec& spec = addressed ? *addressed : given;
    const KernelKey key = spec.key(alias_mask);
    if (auto k = known(key)) return compile::BackgroundBuild::finished(std::move(k));
    if (auto limits = compile::check_limits(props(), spec); !limits) {
      return compile::BackgroundBuild::finished(std::unexpected(limits.error()));
    }
    if (auto ready = compile::set_up_compiler(device_->compiler()); !ready) {
      return compile::BackgroundBuild::finished(std::unexpected(ready.error()));
    }
    // Builds whose threads let go are forgotten, so the list stays as short
    // as the builds still running.
    std::erase_if(started_, [](const auto& b) { return b->released(); });
    auto build = compile::BackgroundBuild::start(device_, spec, alias_mask, counters_,
                                                 runtime_config().compile_thread_stack);
    // Kept so that compiles_running and finish_compiles can see the build even if the caller drops
    // its handle. The kernel is not entered into local_ here; a later preparation looks for it
    // through known().
    started_.push_back(build);
    return build;
  }

  // Asks about the three stages a kernel may still be in: a background build holding its thread, a
  // pipeline in the making, or a compile of the driver's own. It does not wait for any of them.
  bool compiles_running() {
    for (const auto& b : started_) {
      if (!b->released()) return true;
    }
    return pipelines_in_making() || driver_compiles_running();
  }
  bool driver_compiles_running() { return device_->driver_compiles_running(); }
  void begin_compiles() {
    // Has an effect only before the first launch, and does not count as one: launches_ stays zero,
    // so preparations go on waiting for the driver. The true tells this call apart from the one
    // launch() makes with false.
    if (launches_ == 0) counters_->first_launch(*device_, true);
  }
  bool pipelines_in_making() { return device_->pipelines_in_making(); }

  // Waits in the order in which one stage can set the next going: background builds, pipelines,
  // then the driver's compiles. Each stage gets a compile_timeout of its own, but all background
  // builds share the single bound of their stage.
  GpuResult<void> finish_compiles() {
    const RuntimeConfig& config = runtime_config();
    backend::WaitBound builds(config.compile_timeout);
    for (const auto& b : started_) {
      if (!b->wait_released(builds)) {
        // Returning here leaves started_ as it is, so a later call waits for the same builds
        // again.
        return fault(GpuFault::Kind::Compile, "kernel " + b->name() +
                                                  " was still compiling in the background after " +
                                                  compile::seconds_text(config.compile_timeout));
      }
    }
    started_.clear();
    // The builds above loaded their kernels, the pipelines still in the
    // making among them; a pipeline made may be compiled ahead as it ends:
    // the driver's own compiles come after.
    backend::WaitBound made(config.compile_timeout);
    if (!device_->wait_pipelines_made(made)) {
      return fault(GpuFault::Kind::Compile, "the driver of device " + props().name +
                                                " was still making pipelines after " +
                                                compile::seconds_text(config.compile_timeout));
    }
    return wait_driver_compiles();
  }

  // The driver's compiles are compiles: they get the compile bound, not the
  // bound of a wait for launched work, which a caller may set far shorter.
  GpuResult<void> wait_driver_compiles() {
    const RuntimeConfig& config = runtime_config();
    backend::WaitBound bound(config.compile_timeout);
    if (!device_->wait_driver_compiles(bound)) {
      return fault(GpuFault::Kind::Device, "the driver of device " + props().name +
                                               " was still compiling kernels after " +
                                               compile::seconds_text(config.compile_timeout));
    }
    return {};
  }

  // Before the client's first launch a preparation returns once the
  // driver's compile it fed last has ended (ClientBuilds::obtained says
  // why); afterwards they run on beside the launches, as they would at the
  // first dispatch anyway. Pipelines still in the making are left to the
  // first launch that needs them.
  GpuResult<void> settle_driver_compiles() {
    if (launches_ != 0) return {};
    return wait_driver_compiles();
  }

  // The kernel passed in is a starting point: when the actual overlap of the bindings differs from
  // what it was compiled for, another specialisation of the same description is prepared and
  // launched in its place. The checks come first, so a refused launch compiles nothing here.
  GpuResult<void> launch(backend::Kernel* kernel, LaunchGrid grid,
                         std::span<const BufferView> bindings,
                         std::span<const ScalarValue> scalars) {
    const KernelSpec& spec = kernel->spec;
    auto checked = check_launch(spec, grid, bindings, scalars);
    if (!checked) return std::unexpected(checked.error());
    const uint32_t mask = alias_mask_of(bindings);
    // Compared for equality, so the swap works both ways: a kernel built for overlapping bindings
    // is also replaced when the bindings of this launch do not overlap.
    if (mask != kernel->alias_mask) {
      auto other = prepare(spec, mask);
      if (!other) return std::unexpected(other.error());
      // The raw pointer stays valid after `other` goes out of scope, because prepare() has left
      // the kernel in one of this client's maps, which keep it for the client's life.
      kernel = other->get();
    }
    // An empty grid is a successful launch of nothing. It comes after the checks, so wrong
    // bindings are still reported, and before the counter, so it does not count as the first
    // launch.
    if (grid.x == 0 || grid.y == 0 || grid.z == 0) return {};
    if (launches_ == 0) counters_->first_launch(*device_, false);
    // From the first increment on, preparations stop waiting for the driver's compiles
    // (settle_driver_compiles). The count goes up before the back end is called, so it includes
    // launches the back end then refuses.
    ++launches_;
    return impl_->launch(*kernel, grid, bindings, scalars);
  }

  GpuResult<void> check_view(const BufferView& v, const char* what) const {
    if (!v.buffer.valid()) {
      return fault(GpuFault::Kind::InvalidArgument, std::string(what) + ": no buffer");
    }
    const uint64_t size = v.buffer.size();
    // Written as a subtraction because offset + size could wrap round in 64 bits. For a buffer of
    // 100 bytes, offset 96 with size 8 is refused since 8 > 4; offset 100 with size 0 passes, so
    // callers that cannot use an empty view must test for it themselves.
    if (v.offset > size || v.size > size - v.offset) {
      return fault(GpuFault::Kind::InvalidArgument,
                   std::string(what) + ": bytes [" + std::to_string(v.offset) + ", " +
                       std::to_string(v.offset + v.size) + ") lie outside a buffer of " +
                       std::to_string(size) + " bytes");
    }
    return {};
  }

  void watch_compiles(std::function<void(const KernelSpec&)> watch) {
    counters_->watch(std::move(watch));
  }

  std::vector<PreparedKernel> device_kernels() const {
    std::vector<PreparedKernel> out;
    // Lists what the device's table holds, which is not limited to what this client remembers in
    // local_.
    for (auto& kernel : device_->table().held()) out.emplace_back(std::move(kernel));
    return out;
  }

  GpuClient::Stats stats() const {
    // launches_ is a plain member of this class, whereas the compile counters sit in an object
    // shared with the builds and are read through load().
    return GpuClient::Stats{.launches = launches_,
                            .submits = impl_->submits(),
                            .compiles = counters_->compiles.load(),
                            .cache_loads = counters_->cache_loads.load()};
  }

 private:
  // A kernel of this device already built, remembered per client so that
  // the usual launch takes no lock.
  std::shared_ptr<backend::Kernel> known(const KernelKey& key) {
    // Keys here belong to descriptions in this client's form. A hit in the device's table is
    // copied into local_ and reported to counters_ once; later lookups of that key end at local_.
    // Null means that the kernel has yet to be built.
    if (auto it = local_.find(key); it != local_.end()) return it->second;
    auto k = device_->table().find(key);
    if (k != nullptr) {
      local_.emplace(key, k);
      counters_->obtained(*device_, k);
    }
    return k;
  }

  // Whether a description is compiled here in another form than given: by
  // address, or with its texel reads as storage buffers where the device's
  // texel buffers cannot take every binding a storage buffer can.
  bool takes_own_form(const KernelSpec& spec) const {
    // Must be false for whatever own_form returns. launch() prepares again from kernel->spec,
    // which is already in its final form, and would otherwise go through the conversion again
    // under a different caller key.
    if (by_address_ && !spec.buffers_by_address) return true;
    return !props().texel_bindings && !spec.buffers_by_address &&
           std::ranges::any_of(spec.buffers, &BufferParam::texels);
  }

  // Both changes can apply to one description: on a client reaching buffers by address, on a
  // device without full texel bindings, the flag is set and the texel reads are cleared too.
  KernelSpec own_form(const KernelSpec& spec) const {
    KernelSpec formed = spec;
    if (by_address_) formed.buffers_by_address = true;
    if (!props().texel_bindings) {
      for (BufferParam& b : formed.buffers) b.texels = false;
    }
    return formed;
  }

  static size_t compile_threads() {
    const unsigned hw = std::thread::hardware_concurrency();
    // hardware_concurrency may return 0 when the count is not known; one thread is then used,
    // since a build needs at least one.
    return hw == 0 ? 1 : hw;
  }

  GpuResult<void> check_launch(const KernelSpec& spec, LaunchGrid grid,
                               std::span<const BufferView> bindings,
                               std::span<const ScalarValue> scalars) const {
    // The counts are compared first because the loops below index the description's buffers and
    // scalars by the position of the argument.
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
    // A view reached by address is bounded by the address range instead of a
    // binding's, and starts at a multiple of its element, as the kernel's
    // loads assume.
    const bool by_address = spec.buffers_by_address;
    // A range of 0 means that no limit applies, which is why both tests of it below are skipped in
    // that case.
    const uint64_t range = by_address ? p.max_address_range : p.max_storage_range;
    for (size_t i = 0; i < bindings.size(); ++i) {
      const BufferView& v = bindings[i];
      // An element size of 1 makes the element test pass for every offset, so ordinary bindings
      // answer only to the device's alignment.
      const uint64_t element = by_address ? elem_size(spec.buffers[i].elem) : 1;
      // The usual binding passes every test; its message is built only for a
      // refusal, since a launch is queued thousands of times per frame.
      const bool fits = v.buffer.valid() && v.offset <= v.buffer.size() &&
                        v.size <= v.buffer.size() - v.offset && v.size != 0 &&
                        v.offset % p.storage_offset_alignment == 0 && v.offset % element == 0 &&
                        (range == 0 || v.size <= range);
      if (fits) continue;
      // From here the tests of `fits` are repeated one by one to find the one that failed. A test
      // added to `fits` needs a branch below as well, or a binding failing it would fall through
      // and be accepted.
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
      // This can fail where the device's alignment holds: with an alignment of 4 and an element of
      // 8 bytes, offset 12 passes the first (12 % 4 = 0) and is refused here (12 % 8 = 4).
      if (v.offset % element != 0) {
        return fault(GpuFault::Kind::InvalidArgument,
                     what + ": offset " + std::to_string(v.offset) +
                         " is not a multiple of its element's " + std::to_string(element) +
                         " bytes, which a buffer reached by address needs");
      }
      if (range != 0 && v.size > range) {
        return fault(GpuFault::Kind::Limit,
                     what + ": binding of " + std::to_string(v.size) + " bytes exceeds the " +
                         (by_address ? "device's largest range reached by address of "
                                     : "device's largest storage-buffer range of ") +
                         std::to_string(range) + " bytes");
      }
    }
    for (size_t i = 0; i < scalars.size(); ++i) {
      const ScalarType want = spec.scalars[i].type;
      const size_t have = scalars[i].index();  // int32, uint32, float
      // No conversion takes place: an unsigned value for an Int parameter is refused even if it
      // would fit. The numbers are positions in the variant, so they must change along with the
      // order of its alternatives.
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
      // A limit of 0 is taken as not given and replaced by 65535, so a grid of 70000 groups along
      // x is then refused. Sizes of zero pass; launch() deals with them.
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
    // Bit i stands for binding i, so the mask has room for indexes 0 to 31. With bindings X[0,
    // 64), Y[0, 64) and X[32, 96), the first and third overlap (0 < 96 and 32 < 64), giving binary
    // 101, or 5.
    uint32_t mask = 0;
    for (size_t i = 0; i < bindings.size(); ++i) {
      for (size_t j = i + 1; j < bindings.size(); ++j) {
        const BufferView& a = bindings[i];
        const BufferView& b = bindings[j];
        if (a.buffer.impl() != b.buffer.impl()) continue;
        // The ranges are half open, so views that only touch, such as [0, 64) and [64, 128), do
        // not count as overlapping. The sums cannot wrap, because check_launch has already placed
        // both views inside their buffer.
        if (a.offset < b.offset + b.size && b.offset < a.offset + a.size) {
          mask |= (1u << i) | (1u << j);
        }
      }
    }
    return mask;
  }

  // Declared first and so destroyed last: the kernels held in the maps below and the device's
  // kernels are let go while the back end still exists.
  std::unique_ptr<backend::ClientImpl> impl_;
  std::shared_ptr<backend::DeviceKernels> device_;
  // Shared because background builds are given it too, and their threads may still hold a build
  // when this client goes.
  std::shared_ptr<compile::ClientBuilds> counters_ = std::make_shared<compile::ClientBuilds>();
  // Every kernel this client prepared, held for the client's life: what a
  // stream launches stays loaded while the stream lives, and is released with
  // the last client holding it.
  std::unordered_map<KernelKey, std::shared_ptr<backend::Kernel>, KernelKeyHash> local_;
  // Reaching buffers by address: the kernels compiled so, by the keys of the
  // descriptions the caller gave.
  bool by_address_ = false;
  // Also holds kernels whose texel reads became storage buffers, not only those reached by
  // address. Each is in local_ as well, under the key of its own form.
  std::unordered_map<KernelKey, std::shared_ptr<backend::Kernel>, KernelKeyHash> addressed_;
  // Besides feeding the statistics, zero here means "before the first launch", which decides
  // whether preparations wait for the driver.
  uint64_t launches_ = 0;
  // The background builds this client started whose threads may still hold
  // them.
  std::vector<std::shared_ptr<compile::BackgroundBuild>> started_;
};

GpuClient wrap_client(std::unique_ptr<backend::ClientImpl> impl) {
  return GpuClient(std::make_unique<ClientFront>(std::move(impl)));
}

}  // namespace client

namespace {

// Keeps exceptions from leaving the public interface by turning them into a GpuFault that names
// the operation. F must return a GpuResult, because the handlers return a fault through the same
// type; lambdas with several kinds of return therefore spell out their result type.
template <class F>
auto guarded(const char* what, F&& f) -> decltype(f()) {
  try {
    return f();
  } catch (const std::bad_alloc&) {
    // This handler has to stay ahead of the next one: bad_alloc derives from std::exception and
    // would otherwise be reported as a device fault.
    return fault(GpuFault::Kind::OutOfMemory, std::string(what) + ": out of host memory");
  } catch (const std::exception& e) {
    return fault(GpuFault::Kind::Device, std::string(what) + ": " + e.what());
  } catch (...) {
    return fault(GpuFault::Kind::Device, std::string(what) + ": unknown failure");
  }
}

const backend::Compiler& compiler_for(Backend backend) {
  return backend == Backend::Cuda ? cuda::cuda_compiler() : codegen::vulkan_compiler();
}

}  // namespace

ReadFuture::ReadFuture(std::shared_ptr<backend::ReadState> state) : state_(std::move(state)) {}
ReadFuture::~ReadFuture() {
  // Only a read nobody waited for is abandoned; both wait functions take the state out first.
  if (state_) state_->abandon();
}
GpuResult<std::vector<std::byte>> ReadFuture::wait() {
  if (!state_) return fault(GpuFault::Kind::InvalidArgument, "read already waited on");
  // Taken out before waiting, so a read can be waited on once only: a second call is refused even
  // if the first one failed. The local copy keeps the state alive until the wait returns.
  auto state = std::move(state_);
  return guarded("read-back", [&] { return state->wait(); });
}

GpuResult<void> ReadFuture::wait_into(std::span<std::byte> out) {
  if (!state_) return fault(GpuFault::Kind::InvalidArgument, "read already waited on");
  auto state = std::move(state_);
  return guarded("read-back", [&] { return state->wait_into(out); });
}

const KernelKey& PreparedKernel::key() const { return kernel_->key; }
const KernelSpec& PreparedKernel::spec() const { return kernel_->spec; }

// Defaulted in this file, where ClientFront is a complete type, as destroying a unique_ptr to it
// requires.
GpuClient::GpuClient() = default;
GpuClient::GpuClient(GpuClient&&) noexcept = default;
GpuClient& GpuClient::operator=(GpuClient&&) noexcept = default;
GpuClient::~GpuClient() = default;
GpuClient::GpuClient(std::unique_ptr<client::ClientFront> front) : front_(std::move(front)) {}

GpuResult<GpuClient> GpuClient::open(Backend backend, DeviceSelector device) {
  return guarded("opening a GPU client", [&]() -> GpuResult<GpuClient> {
    (void)runtime_config();  // the first client fixes the configuration
    auto impl = backend == Backend::Cuda ? cuda::open_cuda(device) : vulkan::open_vulkan(device);
    // A client's work may be in flight when the host exits: the exit must
    // find it, whichever thread opened the first one.
    backend::guard_exit();
    if (!impl) return std::unexpected(impl.error());
    return client::wrap_client(std::move(*impl));
  });
}

// Like most calls below, this expects a client obtained from open() and not moved from, since
// front_ is used directly.
const DeviceProps& GpuClient::props() const { return front_->props(); }

GpuResult<void> GpuClient::reach_buffers_by_address() {
  return guarded("buffer addresses", [&] { return front_->reach_buffers_by_address(); });
}
bool GpuClient::reaches_buffers_by_address() const { return front_->reaches_buffers_by_address(); }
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

GpuResult<void> GpuClient::write_bytes(const BufferView& view, std::span<const std::byte> bytes) {
  return guarded("write", [&]() -> GpuResult<void> {
    if (auto ok = front_->check_view(view, "write"); !ok) return ok;
    if (view.size != bytes.size()) {
      return fault(GpuFault::Kind::InvalidArgument, "write of " + std::to_string(bytes.size()) +
                                                        " bytes into a view of " +
                                                        std::to_string(view.size));
    }
    // Writing nothing to a valid view of size zero succeeds without reaching the back end, unlike
    // an upload or allocation of zero bytes, which is refused.
    if (bytes.empty()) return {};
    return front_->impl().write(view, bytes);
  });
}

GpuResult<void> GpuClient::fits(const KernelSpec& spec) const {
  return guarded("kernel check", [&]() -> GpuResult<void> { return front_->fits(spec); });
}

GpuResult<PreparedKernel> GpuClient::prepare(const KernelSpec& spec, uint32_t alias_mask) {
  return guarded("kernel preparation", [&]() -> GpuResult<PreparedKernel> {
    auto k = front_->prepare(spec, alias_mask);
    if (!k) return std::unexpected(k.error());
    return PreparedKernel(std::move(*k));
  });
}

GpuResult<std::vector<PreparedKernel>> GpuClient::prepare_all(std::span<const KernelSpec> specs) {
  return guarded("kernel preparation", [&]() -> GpuResult<std::vector<PreparedKernel>> {
    auto ks = front_->prepare_all(specs);
    if (!ks) return std::unexpected(ks.error());
    std::vector<PreparedKernel> out;
    out.reserve(ks->size());
    for (auto& k : *ks) out.emplace_back(std::move(k));
    return out;
  });
}

BackgroundKernel GpuClient::prepare_background(const KernelSpec& spec, uint32_t alias_mask) {
  auto build =
      guarded("kernel preparation", [&]() -> GpuResult<std::shared_ptr<compile::BackgroundBuild>> {
        return front_->prepare_background(spec, alias_mask);
      });
  // Covers exceptions as well as returned faults: either becomes a finished build, so this
  // function has no error of its own and the caller meets it in take().
  if (!build) {
    return BackgroundKernel(compile::BackgroundBuild::finished(std::unexpected(build.error())));
  }
  return BackgroundKernel(std::move(*build));
}

// A client without a front, default constructed or moved from, has nothing compiling; the same
// holds for the compile queries and waits below.
bool GpuClient::compiles_running() const { return front_ != nullptr && front_->compiles_running(); }

void GpuClient::begin_compiles() {
  if (front_ == nullptr) return;
  (void)guarded("setting compiles going", [&]() -> GpuResult<void> {
    // The function returns nothing, so a failure on this path is caught by guarded() and then
    // dropped.
    front_->begin_compiles();
    return {};
  });
}

bool GpuClient::driver_compiles_running() const {
  return front_ != nullptr && front_->driver_compiles_running();
}

bool GpuClient::pipelines_in_making() const {
  return front_ != nullptr && front_->pipelines_in_making();
}

GpuResult<void> GpuClient::finish_compiles() {
  if (front_ == nullptr) return {};
  return guarded("waiting for compiles", [&] { return front_->finish_compiles(); });
}

BackgroundKernel::BackgroundKernel(std::shared_ptr<compile::BackgroundBuild> build)
    : build_(std::move(build)) {}
BackgroundKernel::~BackgroundKernel() = default;

bool BackgroundKernel::ready() const { return build_ && build_->ready(); }

GpuResult<PreparedKernel> BackgroundKernel::take() {
  if (!build_) return fault(GpuFault::Kind::InvalidArgument, "no background kernel");
  auto k = build_->take();
  if (!k) return std::unexpected(k.error());
  return PreparedKernel(std::move(*k));
}

GpuResult<void> GpuClient::launch(const KernelSpec& spec, LaunchGrid grid,
                                  std::span<const BufferView> bindings,
                                  std::span<const ScalarValue> scalars) {
  return guarded("launch", [&]() -> GpuResult<void> {
    // Starts from the specialisation for bindings that do not overlap; the front swaps it if they
    // do. The first launch with overlapping bindings through this overload can therefore build two
    // kernels, one for mask 0 and one for the real mask.
    auto k = front_->prepare(spec, 0);
    if (!k) return std::unexpected(k.error());
    return front_->launch(k->get(), grid, bindings, scalars);
  });
}

GpuResult<void> GpuClient::launch(const PreparedKernel& kernel, LaunchGrid grid,
                                  std::span<const BufferView> bindings,
                                  std::span<const ScalarValue> scalars) {
  return guarded("launch", [&]() -> GpuResult<void> {
    if (!kernel.valid()) return fault(GpuFault::Kind::InvalidArgument, "launch of no kernel");
    // Skips computing the key and looking it up, which the overload taking a description does at
    // every launch. A kernel whose alias mask fits runs in the form it was prepared in, even if
    // the client has since turned to buffer addresses.
    return front_->launch(kernel.get(), grid, bindings, scalars);
  });
}

GpuResult<std::vector<std::byte>> GpuClient::read_blocking(const BufferView& view) {
  return guarded("read-back", [&]() -> GpuResult<std::vector<std::byte>> {
    if (auto ok = front_->check_view(view, "read-back"); !ok) return std::unexpected(ok.error());
    if (view.size == 0) return std::vector<std::byte>{};
    return front_->impl().read(view);
  });
}

ReadFuture GpuClient::read_later(const BufferView& view) {
  auto state = guarded("read-back", [&]() -> GpuResult<std::shared_ptr<backend::ReadState>> {
    if (auto ok = front_->check_view(view, "read-back"); !ok) return std::unexpected(ok.error());
    if (view.size == 0) {
      return std::make_shared<backend::ReadyRead>(std::vector<std::byte>{});
    }
    return front_->impl().read_later(view);
  });
  // A failure to start the read is stored as a read that is already complete, so it comes out of
  // the future's wait and not from here.
  if (!state)
    return ReadFuture(std::make_shared<backend::ReadyRead>(std::unexpected(state.error())));
  return ReadFuture(std::move(*state));
}

GpuResult<void> GpuClient::wait_all() {
  return guarded("wait", [&] { return front_->impl().wait_all(); });
}

GpuClient::Stats GpuClient::stats() const { return front_->stats(); }

GpuResult<std::vector<PreparedKernel>> GpuClient::device_kernels() const {
  return guarded("the device's kernels", [&]() -> GpuResult<std::vector<PreparedKernel>> {
    return front_->device_kernels();
  });
}

void GpuClient::watch_compiles(std::function<void(const KernelSpec&)> watch) {
  front_->watch_compiles(std::move(watch));
}

GpuResult<std::string> generate_source(Backend backend, const KernelSpec& spec,
                                       uint32_t alias_mask) {
  return guarded("code generation", [&] {
    // Works on the description exactly as given: without a client there is no own form to convert
    // to, and no device limits are checked.
    return compiler_for(backend).generate(spec, alias_mask, spec.key(alias_mask));
  });
}

GpuResult<std::vector<std::byte>> compile_offline(Backend backend, const KernelSpec& spec,
                                                  uint32_t alias_mask) {
  return guarded("compilation", [&]() -> GpuResult<std::vector<std::byte>> {
    const backend::Compiler& compiler = compiler_for(backend);
    // The source is generated before the compiler is set up, so a description that cannot be
    // generated fails without touching the compiler.
    auto source = compiler.generate(spec, alias_mask, spec.key(alias_mask));
    if (!source) return std::unexpected(source.error());
    if (auto ready = compile::set_up_compiler(compiler); !ready)
      return std::unexpected(ready.error());
    // Owned by the compile: it may run on after the bound ran out.
    struct Job {
      backend::OwnedSpec spec;
      std::string source;
      GpuResult<std::vector<std::byte>> blob =
          fault(GpuFault::Kind::Compile, "compile did not run");
    };
    auto job =
        std::make_shared<Job>(Job{.spec = backend::OwnedSpec(spec), .source = std::move(*source)});
    // The compile thread may outlast this call, so it gets a copied pointer and not a reference to
    // a local. The compiler it points to has to outlive that thread.
    const backend::Compiler* lives = &compiler;
    const RuntimeConfig& config = runtime_config();
    auto ran = compile::run_with_stack(config.compile_thread_stack,
                                       {.what = "kernel " + spec.name,
                                        .run =
                                            [job, lives, backend] {
                                              job->blob = compile::compile_reported(
                                                  *lives, backend, job->spec.get(), job->source);
                                            }},
                                       config.compile_timeout);
    // When the bound has run out the thread may still be writing job->blob, so it must not be read
    // on this path. The thread's own share of the job keeps the memory alive.
    if (!ran) return std::unexpected(ran.error());
    // The move is spelled out because a member reached through a pointer is not moved implicitly
    // on return, and the compiled bytes would be copied.
    return std::move(job->blob);
  });
}

GpuResult<std::vector<DeviceProps>> list_devices(Backend backend) {
  return guarded("device listing", [&] {
    return backend == Backend::Cuda ? cuda::list_cuda_devices() : vulkan::list_vulkan_devices();
  });
}

}  // namespace lumivex::gpu
