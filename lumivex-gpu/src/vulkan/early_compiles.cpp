#include "vulkan/early_compiles.hpp"

#include "backend/process_exit.hpp"
#include "lumivex/gpu/config.hpp"
#include "vulkan/check.hpp"
#include "vulkan/fence_wait.hpp"
#include "vulkan/texel_class.hpp"

namespace lumivex::gpu::vulkan {
namespace {

// What the dispatches bind: a buffer, and over it the range of its texel
// view. Where the driver compiles a pipeline that reads texels once for each
// kind of texel buffer bound at its dispatch, every view a launch binds is of
// one kind (texel_class.hpp), and this one is of that kind too, so the
// pipeline compiled here is the one every launch uses: 0x104 bytes, bits 8 to
// 15 not all zero, in a buffer whose size is not a power of two.
constexpr uint64_t kBufferBytes = 260;

}  // namespace

EarlyCompiles::~EarlyCompiles() {
  backend::WaitBound bound(runtime_config().device_wait_timeout);
  std::lock_guard lock(mutex_);
  if (!wait_all_locked(bound)) {
    // A device that never finished keeps what it may still use.
    for (InFlight& left : in_flight_) {
      (void)left.fence.release();
      (void)left.sets.release();
    }
    (void)pool_.release();
  }
}

bool EarlyCompiles::running() {
  std::lock_guard lock(mutex_);
  retire_finished();
  return !in_flight_.empty();
}

bool EarlyCompiles::wait(backend::WaitBound& bound) {
  // Under the lock: a fence waited for is not retired (and destroyed) by a
  // submission meanwhile. Submissions wait, at most until the bound is spent.
  std::lock_guard lock(mutex_);
  if (!wait_all_locked(bound)) return false;
  retire_finished();
  return in_flight_.empty();
}

bool EarlyCompiles::wait_all_locked(backend::WaitBound& bound) {
  for (InFlight& d : in_flight_) {
    const VkFence fence = d.fence.get();
    if (wait_fences(*core_, 1, &fence, bound) != VK_SUCCESS) return false;
  }
  return true;
}

void EarlyCompiles::retire_finished() {
  const DeviceFns& f = core_->fns;
  std::erase_if(in_flight_, [&](InFlight& d) {
    if (f.vkGetFenceStatus(core_->dev(), d.fence.get()) != VK_SUCCESS) return false;
    free_cbs_.push_back(d.cb);
    return true;
  });
}

void EarlyCompiles::submit(const std::shared_ptr<const PipelineObjects>& pipeline) {
  std::lock_guard lock(mutex_);
  retire_finished();
  InFlight d;
  d.pipeline = pipeline;
  if (record_and_submit(*pipeline, d)) {
    in_flight_.push_back(std::move(d));
  } else if (d.cb != VK_NULL_HANDLE) {
    // Recorded or not, never submitted: nothing of it is in use.
    free_cbs_.push_back(d.cb);
  }
}

GpuResult<void> EarlyCompiles::record_and_submit(const PipelineObjects& po, InFlight& d) {
  const DeviceFns& f = core_->fns;
  const VkDevice dev = core_->dev();
  if (!pool_) {
    VkCommandPoolCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
    info.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
    info.queueFamilyIndex = core_->queue_family;
    VkCommandPool pool = VK_NULL_HANDLE;
    LMX_VK_TRY(f, vkCreateCommandPool, dev, &info, nullptr, &pool);
    pool_ = Owned<VkCommandPool>(&f, dev, pool);
  }
  if (!have_buffer_) {
    auto memory = create_memory(*core_, kBufferBytes, MemoryUse::Device);
    if (!memory) return std::unexpected(memory.error());
    buffer_ = std::move(*memory);
    // Only a device that binds texel reads as texel buffers has pipelines
    // that read them, and buffers made to be read so.
    if (core_->physical.props.texel_bindings) {
      VkBufferViewCreateInfo view_info{};
      view_info.sType = VK_STRUCTURE_TYPE_BUFFER_VIEW_CREATE_INFO;
      view_info.buffer = buffer_.buffer.get();
      view_info.format = VK_FORMAT_R32_SFLOAT;
      view_info.range = texel_view_range(core_->physical, buffer_.bytes, 0, kBufferBytes);
      VkBufferView view = VK_NULL_HANDLE;
      LMX_VK_TRY(f, vkCreateBufferView, dev, &view_info, nullptr, &view);
      texels_ = Owned<VkBufferView>(&f, dev, view);
    }
    have_buffer_ = true;
  }
  if (free_cbs_.empty()) {
    VkCommandBufferAllocateInfo cb_info{};
    cb_info.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
    cb_info.commandPool = pool_.get();
    cb_info.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    cb_info.commandBufferCount = 1;
    VkCommandBuffer cb = VK_NULL_HANDLE;
    LMX_VK_TRY(f, vkAllocateCommandBuffers, dev, &cb_info, &cb);
    free_cbs_.push_back(cb);
  }
  d.cb = free_cbs_.back();
  free_cbs_.pop_back();
  VkCommandBufferBeginInfo begin{};
  begin.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
  begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
  LMX_VK_TRY(f, vkBeginCommandBuffer, d.cb, &begin);
  f.vkCmdBindPipeline(d.cb, VK_PIPELINE_BIND_POINT_COMPUTE, po.pipeline.get());

  // Every binding at the one buffer (by address, at its address): the
  // validation layer wants them set; a dispatch of nothing reads none.
  if (!po.by_address && po.bindings > 0) {
    const VkDescriptorBufferInfo buffer{buffer_.buffer.get(), 0, VK_WHOLE_SIZE};
    const VkBufferView texel_view = texels_.get();
    std::vector<VkWriteDescriptorSet> writes(po.bindings);
    for (uint32_t i = 0; i < po.bindings; ++i) {
      writes[i] = VkWriteDescriptorSet{};
      writes[i].sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
      writes[i].dstBinding = i;
      writes[i].descriptorCount = 1;
      writes[i].descriptorType = po.descriptor_type(i);
      if (writes[i].descriptorType == VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER) {
        writes[i].pTexelBufferView = &texel_view;
      } else {
        writes[i].pBufferInfo = &buffer;
      }
    }
    if (core_->push_descriptor) {
      f.vkCmdPushDescriptorSetKHR(d.cb, VK_PIPELINE_BIND_POINT_COMPUTE, po.layout.get(), 0,
                                  po.bindings, writes.data());
    } else {
      const VkDescriptorPoolSize sizes[2] = {
          {VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, po.bindings},
          {VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER, po.bindings}};
      VkDescriptorPoolCreateInfo info{};
      info.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO;
      info.maxSets = 1;
      info.poolSizeCount = 2;
      info.pPoolSizes = sizes;
      VkDescriptorPool handle = VK_NULL_HANDLE;
      LMX_VK_TRY(f, vkCreateDescriptorPool, dev, &info, nullptr, &handle);
      d.sets = Owned<VkDescriptorPool>(&f, dev, handle);
      const VkDescriptorSetLayout layout = po.set_layout.get();
      VkDescriptorSetAllocateInfo alloc{};
      alloc.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO;
      alloc.descriptorPool = d.sets.get();
      alloc.descriptorSetCount = 1;
      alloc.pSetLayouts = &layout;
      VkDescriptorSet set = VK_NULL_HANDLE;
      LMX_VK_TRY(f, vkAllocateDescriptorSets, dev, &alloc, &set);
      for (VkWriteDescriptorSet& w : writes) w.dstSet = set;
      f.vkUpdateDescriptorSets(dev, po.bindings, writes.data(), 0, nullptr);
      f.vkCmdBindDescriptorSets(d.cb, VK_PIPELINE_BIND_POINT_COMPUTE, po.layout.get(), 0, 1, &set,
                                0, nullptr);
    }
  }
  if (po.push_bytes > 0) {
    std::vector<uint32_t> values(po.push_bytes / 4, 0);
    if (po.by_address) {
      for (uint32_t i = 0; i < po.bindings; ++i) {
        values[2 * i] = static_cast<uint32_t>(buffer_.address);
        values[2 * i + 1] = static_cast<uint32_t>(buffer_.address >> 32);
      }
    }
    f.vkCmdPushConstants(d.cb, po.layout.get(), VK_SHADER_STAGE_COMPUTE_BIT, 0, po.push_bytes,
                         values.data());
  }
  f.vkCmdDispatch(d.cb, 0, 0, 0);
  LMX_VK_TRY(f, vkEndCommandBuffer, d.cb);

  VkFenceCreateInfo fence_info{};
  fence_info.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO;
  VkFence fence = VK_NULL_HANDLE;
  LMX_VK_TRY(f, vkCreateFence, dev, &fence_info, nullptr, &fence);
  d.fence = Owned<VkFence>(&f, dev, fence);
  VkSubmitInfo submit{};
  submit.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
  submit.commandBufferCount = 1;
  submit.pCommandBuffers = &d.cb;
  std::lock_guard queue(core_->queue_mutex);
  // Under the queue's lock, as every submission (submissions.cpp).
  if (backend::exiting()) {
    return std::unexpected(backend::exiting_fault(GpuFault::Kind::Device, "a compile ahead"));
  }
  LMX_VK_TRY(f, vkQueueSubmit, core_->queue, 1, &submit, d.fence.get());
  return {};
}

}  // namespace lumivex::gpu::vulkan
