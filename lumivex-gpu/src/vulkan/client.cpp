// Launches are recorded into a command buffer and submitted at a read, a wait
// or when the batch grows large; a global compute/transfer barrier precedes
// every recorded command, so all work runs in submission order. Each
// submission keeps the buffers and pipelines it uses alive until it has
// finished; command buffers, descriptor pools, fences and staging blocks are
// then reused, so a steady stream of frames creates none of them.
#include "vulkan/client.hpp"

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "backend/counters.hpp"
#include "memory/staged_read.hpp"
#include "vulkan/check.hpp"
#include "vulkan/kernels.hpp"
#include "vulkan/memory.hpp"
#include "vulkan/pipeline.hpp"
#include "vulkan/registry.hpp"
#include "vulkan/staging.hpp"
#include "vulkan/submissions.hpp"
#include "vulkan/texel_class.hpp"

namespace lumivex::gpu::vulkan {
namespace {

constexpr uint32_t kPoolSets = 256;
constexpr uint32_t kPoolDescriptors = 4096;

// What one command buffer needs while it is recorded and run. Recycled once
// its submission has finished.
struct Recorder {
  VkCommandBuffer cb = VK_NULL_HANDLE;  // freed with the client's command pool
  std::vector<Owned<VkDescriptorPool>> pools;
  size_t pool_in_use = 0;
  std::vector<std::shared_ptr<const void>> keep;
  const void* last_pipeline = nullptr;
  uint32_t launches = 0;
  uint64_t seq = 0;  // of its submission
};

// A read-back copied into a staging block; waits for its submission only.
using StagingRead = memory::StagedRead<Submissions, StagingPool, StagingBlock>;

GpuResult<std::vector<std::byte>> fault_vec(GpuFault f) { return std::unexpected(std::move(f)); }

class VulkanClient final : public backend::ClientImpl {
 public:
  static GpuResult<std::unique_ptr<VulkanClient>> create(std::shared_ptr<VulkanKernels> device) {
    auto client = std::unique_ptr<VulkanClient>(new VulkanClient(std::move(device)));
    const DeviceCore& core = *client->core_;
    VkCommandPoolCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
    info.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
    info.queueFamilyIndex = core.queue_family;
    VkCommandPool pool = VK_NULL_HANDLE;
    LMX_VK_TRY(core.fns, vkCreateCommandPool, core.dev(), &info, nullptr, &pool);
    client->pool_ = Owned<VkCommandPool>(&core.fns, core.dev(), pool);
    return client;
  }

  ~VulkanClient() override {
    // What this client submitted must finish before its command pool,
    // descriptor pools and kept buffers go. Other clients of the device are
    // not waited for. A device that stays hung keeps them: freeing what it
    // may still use would be worse than the leak.
    current_.reset();
    if (!submissions_->drain()) {
      for (auto& rec : in_flight_) (void)rec.release();
      (void)pool_.release();
      new std::shared_ptr<Submissions>(submissions_);  // its fences are pending
    }
  }

  const DeviceProps& props() const override { return core_->physical.props; }
  std::shared_ptr<backend::DeviceKernels> kernels() const override { return device_; }
  uint64_t submits() const override { return submits_; }

  GpuResult<std::shared_ptr<backend::BufferImpl>> alloc(uint64_t size) override {
    auto memory = create_memory(*core_, size, MemoryUse::Device);
    if (!memory) return std::unexpected(memory.error());
    auto buffer = std::make_shared<VulkanBuffer>(core_, std::move(*memory), size);
    if (buffer->mapped() != nullptr) {
      std::memset(buffer->mapped(), 0, size);
      return buffer;
    }
    auto rec = recording();
    if (!rec) return std::unexpected(rec.error());
    barrier(**rec);
    core_->fns.vkCmdFillBuffer((*rec)->cb, buffer->handle(), 0, VK_WHOLE_SIZE, 0);
    (*rec)->keep.push_back(buffer);
    return buffer;
  }

  GpuResult<std::shared_ptr<backend::BufferImpl>> upload(
      std::span<const std::byte> bytes) override {
    auto memory = create_memory(*core_, bytes.size(), MemoryUse::Device);
    if (!memory) return std::unexpected(memory.error());
    auto buffer = std::make_shared<VulkanBuffer>(core_, std::move(*memory), bytes.size());
    if (buffer->mapped() != nullptr) {
      // A new buffer: no queued work can touch it yet.
      std::memcpy(buffer->mapped(), bytes.data(), bytes.size());
      return buffer;
    }
    if (auto ok = copy_in(*buffer, 0, bytes); !ok) return std::unexpected(ok.error());
    (*recording())->keep.push_back(buffer);
    return buffer;
  }

  GpuResult<void> write(const BufferView& view, std::span<const std::byte> bytes) override {
    auto buffer = own(view, "write");
    if (!buffer) return std::unexpected(buffer.error());
    if (auto ok = copy_in(**buffer, view.offset, bytes); !ok) return ok;
    (*recording())->keep.push_back(view.buffer.impl());
    return {};
  }

  GpuResult<void> launch(backend::Kernel& kernel, LaunchGrid grid,
                         std::span<const BufferView> bindings,
                         std::span<const ScalarValue> scalars) override {
    auto* vk_kernel = dynamic_cast<VulkanKernel*>(&kernel);
    if (vk_kernel == nullptr) {
      return fault(GpuFault::Kind::InvalidArgument,
                   "kernel " + kernel.spec.name + " was not loaded by a Vulkan client");
    }
    auto made = vk_kernel->pipeline();
    if (!made) return std::unexpected(made.error());
    const std::shared_ptr<const PipelineObjects>& objects = **made;
    const PipelineObjects& po = *objects;
    if (po.core != core_) {
      return fault(GpuFault::Kind::InvalidArgument,
                   "kernel " + kernel.spec.name + " belongs to another Vulkan device");
    }
    const size_t address_bytes = po.by_address ? bindings.size() * 8 : 0;
    if (bindings.size() != po.bindings || address_bytes + scalars.size() * 4 != po.push_bytes) {
      return fault(GpuFault::Kind::InvalidArgument,
                   "kernel " + kernel.spec.name + " launched with the wrong argument count");
    }
    // The push constants: each buffer's address (two words, low first), then
    // the scalars.
    push_.resize(po.push_bytes / 4);
    infos_.resize(po.by_address ? 0 : bindings.size());
    views_.assign(infos_.size(), VK_NULL_HANDLE);
    for (size_t i = 0; i < bindings.size(); ++i) {
      auto buffer = own(bindings[i], kernel.spec.name);
      if (!buffer) return std::unexpected(buffer.error());
      if (po.by_address) {
        const VkDeviceAddress address = (*buffer)->address() + bindings[i].offset;
        std::memcpy(&push_[2 * i], &address, 8);
      } else {
        infos_[i] =
            VkDescriptorBufferInfo{(*buffer)->handle(), bindings[i].offset, bindings[i].size};
      }
    }
    auto rec_result = recording();
    if (!rec_result) return std::unexpected(rec_result.error());
    Recorder& rec = **rec_result;
    const DeviceFns& f = core_->fns;
    for (size_t i = 0; i < infos_.size(); ++i) {
      if (po.descriptor_type(static_cast<uint32_t>(i)) != VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER) {
        continue;
      }
      // A buffer of this device: own() took it above.
      const auto& buffer = static_cast<const VulkanBuffer&>(*bindings[i].buffer.impl());
      auto view = texel_view(rec, infos_[i], buffer.handle_bytes(), kernel.spec.name, i);
      if (!view) return std::unexpected(view.error());
      views_[i] = *view;
    }

    VkDescriptorSet set = VK_NULL_HANDLE;
    if (!core_->push_descriptor && !infos_.empty()) {
      auto s = allocate_set(rec, po.set_layout.get());
      if (!s) return std::unexpected(s.error());
      set = *s;
    }
    writes_.resize(infos_.size());
    for (size_t i = 0; i < infos_.size(); ++i) {
      VkWriteDescriptorSet& w = writes_[i];
      w = VkWriteDescriptorSet{};
      w.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
      w.dstSet = set;
      w.dstBinding = static_cast<uint32_t>(i);
      w.descriptorCount = 1;
      w.descriptorType = po.descriptor_type(static_cast<uint32_t>(i));
      if (w.descriptorType == VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER) {
        w.pTexelBufferView = &views_[i];
      } else {
        w.pBufferInfo = &infos_[i];
      }
    }

    barrier(rec);
    f.vkCmdBindPipeline(rec.cb, VK_PIPELINE_BIND_POINT_COMPUTE, po.pipeline.get());
    if (!infos_.empty()) {
      if (core_->push_descriptor) {
        f.vkCmdPushDescriptorSetKHR(rec.cb, VK_PIPELINE_BIND_POINT_COMPUTE, po.layout.get(), 0,
                                    static_cast<uint32_t>(writes_.size()), writes_.data());
      } else {
        f.vkUpdateDescriptorSets(core_->dev(), static_cast<uint32_t>(writes_.size()),
                                 writes_.data(), 0, nullptr);
        f.vkCmdBindDescriptorSets(rec.cb, VK_PIPELINE_BIND_POINT_COMPUTE, po.layout.get(), 0, 1,
                                  &set, 0, nullptr);
      }
    }
    if (po.push_bytes > 0) {
      uint32_t* values = push_.data() + address_bytes / 4;
      for (size_t i = 0; i < scalars.size(); ++i) {
        std::visit([&](auto v) { std::memcpy(&values[i], &v, 4); }, scalars[i]);
      }
      f.vkCmdPushConstants(rec.cb, po.layout.get(), VK_SHADER_STAGE_COMPUTE_BIT, 0, po.push_bytes,
                           push_.data());
    }
    f.vkCmdDispatch(rec.cb, grid.x, grid.y, grid.z);

    if (rec.last_pipeline != &po) {
      rec.keep.push_back(objects);
      rec.last_pipeline = &po;
    }
    for (const BufferView& v : bindings) rec.keep.push_back(v.buffer.impl());
    if (++rec.launches >= core_->options.max_batch_launches) return submit();
    return {};
  }

  GpuResult<std::vector<std::byte>> read(const BufferView& view) override {
    auto buffer = own(view, "read-back");
    if (!buffer) return std::unexpected(buffer.error());
    if ((*buffer)->mapped() != nullptr) {
      // Host-visible device memory: once everything queued has finished (each
      // submission ends with a barrier to the host), read it in place.
      if (auto ok = wait_all(); !ok) return std::unexpected(ok.error());
      std::vector<std::byte> out(view.size);
      std::memcpy(out.data(), static_cast<const std::byte*>((*buffer)->mapped()) + view.offset,
                  view.size);
      return out;
    }
    auto state = copy_out(view, **buffer);
    if (!state) return std::unexpected(state.error());
    auto out = (*state)->wait();
    if (auto ok = recycle(); !ok) return std::unexpected(ok.error());
    return out;
  }

  std::shared_ptr<backend::ReadState> read_later(const BufferView& view) override {
    auto buffer = own(view, "read-back");
    if (!buffer) return std::make_shared<backend::ReadyRead>(fault_vec(buffer.error()));
    auto state = copy_out(view, **buffer);
    if (!state) return std::make_shared<backend::ReadyRead>(fault_vec(state.error()));
    return std::move(*state);
  }

  GpuResult<void> wait_all() override {
    if (auto ok = submit(); !ok) return ok;
    if (auto ok = submissions_->wait_all(); !ok) return ok;
    return recycle();
  }

 private:
  explicit VulkanClient(std::shared_ptr<VulkanKernels> device)
      : device_(std::move(device)),
        core_(device_->core()),
        submissions_(std::make_shared<Submissions>(core_)),
        staging_(std::make_shared<StagingPool>(core_)) {}

  // The buffer behind a view, if it is of this client's device.
  GpuResult<const VulkanBuffer*> own(const BufferView& view, const std::string& what) const {
    const auto* b = dynamic_cast<const VulkanBuffer*>(view.buffer.impl().get());
    if (b == nullptr || b->core() != core_.get()) {
      return fault(GpuFault::Kind::InvalidArgument,
                   what + ": the buffer belongs to another device");
    }
    return b;
  }

  // The recorder being filled, begun on first use.
  GpuResult<Recorder*> recording() {
    if (current_) return current_.get();
    if (auto ok = recycle(); !ok) return std::unexpected(ok.error());
    std::unique_ptr<Recorder> rec;
    if (!free_.empty()) {
      rec = std::move(free_.back());
      free_.pop_back();
    } else {
      rec = std::make_unique<Recorder>();
      VkCommandBufferAllocateInfo info{};
      info.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
      info.commandPool = pool_.get();
      info.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
      info.commandBufferCount = 1;
      LMX_VK_TRY(core_->fns, vkAllocateCommandBuffers, core_->dev(), &info, &rec->cb);
      backend::counters(Backend::Vulkan).command_buffers.fetch_add(1);
    }
    VkCommandBufferBeginInfo begin{};
    begin.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
    begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    if (auto ok = check(core_->fns.vkBeginCommandBuffer(rec->cb, &begin), "vkBeginCommandBuffer");
        !ok) {
      free_.push_back(std::move(rec));
      return std::unexpected(ok.error());
    }
    current_ = std::move(rec);
    return current_.get();
  }

  // Orders the next command after everything recorded or submitted before
  // it. One global barrier is conservative but cheap, and it makes the
  // order of launches the order of their effects.
  void barrier(Recorder& rec) {
    if (recorded_before_ && core_->options.barrier_between_commands) {
      VkMemoryBarrier b{};
      b.sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER;
      b.srcAccessMask = VK_ACCESS_SHADER_WRITE_BIT | VK_ACCESS_TRANSFER_WRITE_BIT;
      b.dstAccessMask = VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT |
                        VK_ACCESS_TRANSFER_READ_BIT | VK_ACCESS_TRANSFER_WRITE_BIT;
      const VkPipelineStageFlags stages =
          VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT | VK_PIPELINE_STAGE_TRANSFER_BIT;
      core_->fns.vkCmdPipelineBarrier(rec.cb, stages, stages, 0, 1, &b, 0, nullptr, 0, nullptr);
    }
    recorded_before_ = true;
  }

  // Queues a copy of `bytes` through a staging block into `buffer` at
  // `offset`, in submission order.
  GpuResult<void> copy_in(const VulkanBuffer& buffer, uint64_t offset,
                          std::span<const std::byte> bytes) {
    if (bytes.empty()) return {};
    auto completed = submissions_->poll();
    if (!completed) return std::unexpected(completed.error());
    auto block = staging_->acquire(bytes.size(), MemoryUse::Upload, *completed);
    if (!block) return std::unexpected(block.error());
    std::memcpy(block->memory->mapped, bytes.data(), bytes.size());
    auto rec = recording();
    if (!rec) {
      staging_->release(std::move(*block), 0, *completed);
      return std::unexpected(rec.error());
    }
    barrier(**rec);
    VkBufferCopy region{0, offset, bytes.size()};
    core_->fns.vkCmdCopyBuffer((*rec)->cb, block->memory->buffer.get(), buffer.handle(), 1,
                               &region);
    // The recorder is this client's next submission.
    staging_->release(std::move(*block), submissions_->next(), *completed);
    return {};
  }

  // Copies a view into a staging block and submits; the read waits on that
  // submission only.
  GpuResult<std::shared_ptr<backend::ReadState>> copy_out(const BufferView& view,
                                                          const VulkanBuffer& buffer) {
    auto completed = submissions_->poll();
    if (!completed) return std::unexpected(completed.error());
    auto block = staging_->acquire(view.size, MemoryUse::Readback, *completed);
    if (!block) return std::unexpected(block.error());
    auto rec = recording();
    if (!rec) {
      staging_->release(std::move(*block), 0, *completed);
      return std::unexpected(rec.error());
    }
    barrier(**rec);
    VkBufferCopy region{view.offset, 0, view.size};
    core_->fns.vkCmdCopyBuffer((*rec)->cb, buffer.handle(), block->memory->buffer.get(), 1,
                               &region);
    (*rec)->keep.push_back(view.buffer.impl());
    const uint64_t seq = submissions_->next();
    if (auto ok = submit(); !ok) {
      // Not submitted: the copy never runs.
      staging_->release(std::move(*block), 0, *completed);
      return std::unexpected(ok.error());
    }
    return std::make_shared<StagingRead>(submissions_, seq, staging_, std::move(*block), view.size);
  }

  // A view of R32_SFLOAT texels over the bound range, which the recorder
  // keeps until its submission has run; of the kind the early compiles bind
  // where the driver keys variants by it (texel_class.hpp).
  GpuResult<VkBufferView> texel_view(Recorder& rec, const VkDescriptorBufferInfo& range,
                                     uint64_t buffer_bytes, const std::string& kernel,
                                     size_t binding) {
    const PhysicalDevice& pd = core_->physical;
    if (range.offset % pd.texel_offset_alignment != 0 || range.range % 4 != 0 ||
        range.range / 4 > pd.max_texel_elements) {
      return fault(GpuFault::Kind::InvalidArgument,
                   "kernel " + kernel + ": binding " + std::to_string(binding) +
                       " is read as texels, which the device takes only at offsets of " +
                       std::to_string(pd.texel_offset_alignment) + " bytes and up to " +
                       std::to_string(pd.max_texel_elements) + " floats");
    }
    VkBufferViewCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_BUFFER_VIEW_CREATE_INFO;
    info.buffer = range.buffer;
    info.format = VK_FORMAT_R32_SFLOAT;
    info.offset = range.offset;
    info.range = texel_view_range(pd, buffer_bytes, range.offset, range.range);
    const DeviceFns& f = core_->fns;
    VkBufferView view = VK_NULL_HANDLE;
    LMX_VK_TRY(f, vkCreateBufferView, core_->dev(), &info, nullptr, &view);
    rec.keep.push_back(std::make_shared<Owned<VkBufferView>>(&f, core_->dev(), view));
    return view;
  }

  GpuResult<VkDescriptorSet> allocate_set(Recorder& rec, VkDescriptorSetLayout layout) {
    const DeviceFns& f = core_->fns;
    for (int attempt = 0; attempt < 2; ++attempt) {
      if (rec.pool_in_use == rec.pools.size()) {
        const VkDescriptorPoolSize sizes[2] = {
            {VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, kPoolDescriptors},
            {VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER, kPoolDescriptors}};
        VkDescriptorPoolCreateInfo info{};
        info.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO;
        info.maxSets = kPoolSets;
        info.poolSizeCount = 2;
        info.pPoolSizes = sizes;
        VkDescriptorPool pool = VK_NULL_HANDLE;
        LMX_VK_TRY(f, vkCreateDescriptorPool, core_->dev(), &info, nullptr, &pool);
        backend::counters(Backend::Vulkan).command_buffers.fetch_add(1);
        rec.pools.emplace_back(&f, core_->dev(), pool);
      }
      VkDescriptorSetAllocateInfo info{};
      info.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO;
      info.descriptorPool = rec.pools[rec.pool_in_use].get();
      info.descriptorSetCount = 1;
      info.pSetLayouts = &layout;
      VkDescriptorSet set = VK_NULL_HANDLE;
      const VkResult r = f.vkAllocateDescriptorSets(core_->dev(), &info, &set);
      if (r == VK_SUCCESS) return set;
      if (r != VK_ERROR_OUT_OF_POOL_MEMORY && r != VK_ERROR_FRAGMENTED_POOL) {
        return std::unexpected(check(r, "vkAllocateDescriptorSets").error());
      }
      ++rec.pool_in_use;  // this pool is full: move on to a fresh one
    }
    return fault(GpuFault::Kind::OutOfMemory, "vkAllocateDescriptorSets failed on a fresh pool");
  }

  // Ends and submits the recorder being filled, if any.
  GpuResult<void> submit() {
    if (!current_) return {};
    std::unique_ptr<Recorder> rec = std::move(current_);
    const DeviceFns& f = core_->fns;
    // Makes every write of the batch visible to the host once it has
    // finished, for reads from staging or mapped device memory.
    VkMemoryBarrier b{};
    b.sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER;
    b.srcAccessMask = VK_ACCESS_SHADER_WRITE_BIT | VK_ACCESS_TRANSFER_WRITE_BIT;
    b.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
    f.vkCmdPipelineBarrier(rec->cb,
                           VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT | VK_PIPELINE_STAGE_TRANSFER_BIT,
                           VK_PIPELINE_STAGE_HOST_BIT, 0, 1, &b, 0, nullptr, 0, nullptr);
    if (auto ok = check(f.vkEndCommandBuffer(rec->cb), "vkEndCommandBuffer"); !ok) {
      reset(*rec);
      free_.push_back(std::move(rec));
      return ok;
    }
    auto seq = submissions_->submit(rec->cb);
    if (!seq) {
      reset(*rec);
      free_.push_back(std::move(rec));
      return std::unexpected(seq.error());
    }
    rec->seq = *seq;
    ++submits_;
    in_flight_.push_back(std::move(rec));
    return {};
  }

  // Makes a recorder ready for reuse; its submission has finished or never
  // happened.
  void reset(Recorder& rec) {
    const DeviceFns& f = core_->fns;
    f.vkResetCommandBuffer(rec.cb, 0);
    for (auto& pool : rec.pools) f.vkResetDescriptorPool(core_->dev(), pool.get(), 0);
    rec.pool_in_use = 0;
    rec.keep.clear();
    rec.last_pipeline = nullptr;
    rec.launches = 0;
    rec.seq = 0;
  }

  // Recycles the recorders of finished submissions; never blocks.
  GpuResult<void> recycle() {
    auto completed = submissions_->poll();
    if (!completed) return std::unexpected(completed.error());
    while (!in_flight_.empty() && in_flight_.front()->seq <= *completed) {
      reset(*in_flight_.front());
      free_.push_back(std::move(in_flight_.front()));
      in_flight_.pop_front();
    }
    return {};
  }

  std::shared_ptr<VulkanKernels> device_;   // first: released last
  std::shared_ptr<const DeviceCore> core_;  // the device's
  std::shared_ptr<Submissions> submissions_;
  std::shared_ptr<StagingPool> staging_;
  Owned<VkCommandPool> pool_;
  std::vector<std::unique_ptr<Recorder>> free_;
  std::unique_ptr<Recorder> current_;
  std::deque<std::unique_ptr<Recorder>> in_flight_;
  bool recorded_before_ = false;
  uint64_t submits_ = 0;
  // Scratch space reused by every launch.
  std::vector<VkDescriptorBufferInfo> infos_;
  std::vector<VkBufferView> views_;  // of the bindings read as texels
  std::vector<VkWriteDescriptorSet> writes_;
  std::vector<uint32_t> push_;
};

}  // namespace

GpuResult<std::unique_ptr<backend::ClientImpl>> open_vulkan_with(DeviceSelector device,
                                                                 const VulkanOptions& options) {
  auto shared = shared_device(device, options);
  if (!shared) return std::unexpected(shared.error());
  auto client = VulkanClient::create(std::move(*shared));
  if (!client) return std::unexpected(client.error());
  return std::unique_ptr<backend::ClientImpl>(std::move(*client));
}

GpuResult<std::unique_ptr<backend::ClientImpl>> open_vulkan(DeviceSelector device) {
  return open_vulkan_with(device, VulkanOptions{});
}

GpuResult<std::vector<DeviceProps>> list_vulkan_devices() {
  auto instance = shared_instance();
  if (!instance) return std::unexpected(instance.error());
  std::vector<DeviceProps> out;
  out.reserve((*instance)->devices.size());
  for (const auto& d : (*instance)->devices) out.push_back(d.props);
  return out;
}

}  // namespace lumivex::gpu::vulkan
