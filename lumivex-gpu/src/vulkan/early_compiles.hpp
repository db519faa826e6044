// Pipelines compiled ahead of their first launch. The CPU adapter (lavapipe)
// compiles a pipeline to machine code only at its first dispatch, on the
// device's one queue, so a stream's first frame used to wait for every
// kernel's compile one after another, each between the launches of the
// frame. A pipeline asked for (VulkanKernels::compile_ahead, once its client
// has launched) is dispatched once with no workgroups, which compiles it and
// runs nothing, so the frame's work finds every pipeline compiled. Nothing
// waits for these dispatches but the work queued after them, and a stream
// dropped waits for those its client set going (GpuClient::finish_compiles).
//
// A pipeline that reads texels is compiled for the kind of texel buffer its
// dispatch binds where the driver keys variants so; the one buffer here is of
// the kind every launch binds (texel_class.hpp).
//
// Owns: a command pool, a small buffer every binding of these dispatches
// points at (they read none of it), and the command buffers and fences of the
// dispatches in flight with the pipelines they bind. Depends on: device.hpp,
// pipeline.hpp, memory.hpp, fence_wait.hpp, texel_class.hpp. Thread safety: locked; submit
// runs on compile threads, several at once.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "backend/wait_bound.hpp"
#include "vulkan/device.hpp"
#include "vulkan/memory.hpp"
#include "vulkan/pipeline.hpp"

namespace lumivex::gpu::vulkan {

class EarlyCompiles {
 public:
  explicit EarlyCompiles(std::shared_ptr<const DeviceCore> core) : core_(std::move(core)) {}
  // Waits (within the device wait bound, counted while the process could
  // run) for the dispatches still in flight.
  ~EarlyCompiles();
  EarlyCompiles(const EarlyCompiles&) = delete;
  EarlyCompiles& operator=(const EarlyCompiles&) = delete;

  // Queues a dispatch of no workgroups of the pipeline. A failure is
  // ignored: the pipeline is then compiled at its first real dispatch.
  void submit(const std::shared_ptr<const PipelineObjects>& pipeline);

  // Whether a dispatch is still in flight, that is a compile still running.
  bool running();
  // Waits for the dispatches in flight until `bound` is spent; whether all
  // ended.
  bool wait(backend::WaitBound& bound);

 private:
  struct InFlight {
    VkCommandBuffer cb = VK_NULL_HANDLE;  // of the pool, freed with it
    Owned<VkFence> fence;
    Owned<VkDescriptorPool> sets;
    std::shared_ptr<const PipelineObjects> pipeline;
  };

  GpuResult<void> record_and_submit(const PipelineObjects& po, InFlight& f);
  void retire_finished();
  // Waits for every dispatch in flight, with the lock held; whether all
  // ended before `bound` was spent.
  bool wait_all_locked(backend::WaitBound& bound);

  std::shared_ptr<const DeviceCore> core_;  // first: released last
  std::mutex mutex_;
  Owned<VkCommandPool> pool_;
  Memory buffer_;
  Owned<VkBufferView> texels_;  // over buffer_, for bindings read as texels
  bool have_buffer_ = false;
  std::vector<InFlight> in_flight_;
  std::vector<VkCommandBuffer> free_cbs_;  // of the pool, reset when begun again
};

}  // namespace lumivex::gpu::vulkan
