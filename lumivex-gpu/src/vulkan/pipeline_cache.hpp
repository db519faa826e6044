// The driver's compiled pipelines of one device, kept on disk beside the
// kernel cache, so a second process skips the driver's compile even on
// drivers without a disk cache of their own.
//
// The file is an entry of the kernel cache's format (header, checksum,
// written to a temporary file and renamed) under <dir>/pipelines/, keyed by
// the device's identity (vendor, device, driver version, the driver's cache
// UUID). A file that is damaged, belongs to another device or driver, or is
// refused by the driver is ignored: the cache then starts empty.
//
// Owns: PipelineCache (the VkPipelineCache and its file). Depends on:
// device.hpp, the disk cache. Thread safety: the driver synchronises the
// cache itself; save() may be called from several compile threads at once.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <span>

#include "vulkan/device.hpp"

namespace lumivex::gpu::vulkan {

// Key of a device's pipeline-cache file.
KernelKey pipeline_cache_key(const DeviceProps& props);

// Whether `data` starts with a Vulkan pipeline-cache header naming this
// device and its driver's cache UUID.
bool pipeline_cache_fits(std::span<const std::byte> data, const PhysicalDevice& device);

class PipelineCache {
 public:
  // The device's cache, seeded from `dir` when it holds a valid file for
  // this device; without `dir` the cache lives in memory only. Fails only
  // when the driver cannot create even an empty cache.
  static GpuResult<std::unique_ptr<PipelineCache>> open(const DeviceCore& core,
                                                        std::optional<std::filesystem::path> dir);

  VkPipelineCache get() const { return cache_.get(); }
  // Bytes taken from the file when the cache was opened; 0 when it started
  // empty.
  uint64_t seeded_bytes() const { return seeded_bytes_; }

  // Notes a pipeline created through the cache.
  void created();
  // Writes the cache to its file when pipelines were created since it was
  // last written. Failures are ignored: the cache only saves time.
  void save();

 private:
  PipelineCache(const DeviceCore& core, std::optional<std::filesystem::path> dir)
      : core_(core), dir_(std::move(dir)) {}

  const DeviceCore& core_;
  std::optional<std::filesystem::path> dir_;
  Owned<VkPipelineCache> cache_;
  uint64_t seeded_bytes_ = 0;
  std::mutex mutex_;
  uint64_t created_ = 0;  // pipelines created through the cache
  uint64_t saved_ = 0;    // of which the file holds
};

}  // namespace lumivex::gpu::vulkan
