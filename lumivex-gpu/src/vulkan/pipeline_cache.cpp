/*
 * Seeds a Vulkan pipeline cache from disk and writes it back as pipelines are added. open() looks
 * the file up by a hash of the device's identity and checks its header before the driver sees it.
 * Later created() must follow each new pipeline and precede save(), which compares two counters
 * under the mutex to decide whether the file is behind.
 */
#include "vulkan/pipeline_cache.hpp"

#include <xxhash.h>

#include <cstring>
#include <string>
#include <vector>

#include "cache/disk_cache.hpp"
#include "vulkan/check.hpp"

namespace lumivex::gpu::vulkan {
namespace {

// Part of the hashed key, so raising it makes files stored under the old number go unfound.
constexpr uint32_t kFileVersion = 1;

// Copies because the data may be unaligned; the caller ensures that four bytes exist at `at`.
uint32_t u32_at(std::span<const std::byte> data, size_t at) {
  uint32_t v;
  std::memcpy(&v, data.data() + at, 4);
  return v;
}

}  // namespace

KernelKey pipeline_cache_key(const DeviceProps& props) {
  const std::string text = "lumivex-pipeline-cache/" + std::to_string(kFileVersion) + "\n" +
                           backend_name(props.backend) + "\n" + props.identity + "\n";
  const XXH128_hash_t h = XXH3_128bits_withSeed(text.data(), text.size(), 0);
  return KernelKey{.high = h.high64, .low = h.low64};
}

bool pipeline_cache_fits(std::span<const std::byte> data, const PhysicalDevice& device) {
  // VkPipelineCacheHeaderVersionOne: size, version, vendor, device, UUID.
  constexpr size_t kHeader = 16 + VK_UUID_SIZE;
  if (data.size() < kHeader) return false;
  const uint32_t header_size = u32_at(data, 0);
  return header_size >= kHeader && header_size <= data.size() &&
         u32_at(data, 4) == VK_PIPELINE_CACHE_HEADER_VERSION_ONE &&
         u32_at(data, 8) == device.vendor_id && u32_at(data, 12) == device.device_id &&
         std::memcmp(data.data() + 16, device.cache_uuid, VK_UUID_SIZE) == 0;
}

// The result keeps a reference to `core`, which must outlive it.
GpuResult<std::unique_ptr<PipelineCache>> PipelineCache::open(
    const DeviceCore& core, std::optional<std::filesystem::path> dir) {
  auto cache = std::unique_ptr<PipelineCache>(new PipelineCache(core, std::move(dir)));
  std::vector<std::byte> seed;
  if (cache->dir_) {
    auto stored = cache::disk_cache_load(*cache->dir_, pipeline_cache_key(core.physical.props),
                                         cache::kPipelineFolder);
    if (stored && pipeline_cache_fits(*stored, core.physical)) seed = std::move(*stored);
  }
  const DeviceFns& f = core.fns;
  VkPipelineCacheCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_PIPELINE_CACHE_CREATE_INFO;
  info.initialDataSize = seed.size();
  info.pInitialData = seed.empty() ? nullptr : seed.data();
  VkPipelineCache handle = VK_NULL_HANDLE;
  if (f.vkCreatePipelineCache(core.dev(), &info, nullptr, &handle) != VK_SUCCESS) {
    // The driver refused the stored data: start empty.
    info.initialDataSize = 0;
    info.pInitialData = nullptr;
    seed.clear();
    LMX_VK_TRY(f, vkCreatePipelineCache, core.dev(), &info, nullptr, &handle);
  }
  cache->cache_ = Owned<VkPipelineCache>(&f, core.dev(), handle);
  cache->seeded_bytes_ = seed.size();
  return cache;
}

void PipelineCache::created() {
  std::lock_guard lock(mutex_);
  ++created_;
}

// The lock covers the write too: if two threads each note a pipeline, the first save sets saved_
// to 2 and the second finds nothing to do.
void PipelineCache::save() {
  std::lock_guard lock(mutex_);
  if (!dir_ || created_ == saved_) return;
  const DeviceFns& f = core_.fns;
  size_t size = 0;
  if (f.vkGetPipelineCacheData(core_.dev(), cache_.get(), &size, nullptr) != VK_SUCCESS) return;
  std::vector<std::byte> data(size);
  // If the cache grew after the size query, the driver reports VK_INCOMPLETE; saved_ then stays
  // behind and a later save tries again.
  if (size == 0 ||
      f.vkGetPipelineCacheData(core_.dev(), cache_.get(), &size, data.data()) != VK_SUCCESS) {
    return;
  }
  data.resize(size);
  cache::disk_cache_store(*dir_, pipeline_cache_key(core_.physical.props), data,
                          cache::kPipelineFolder);
  saved_ = created_;
}

}  // namespace lumivex::gpu::vulkan
