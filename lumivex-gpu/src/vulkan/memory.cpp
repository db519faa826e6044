// Buffer creation and memory-type choice.
#include "vulkan/memory.hpp"

#include <optional>
#include <string>
#include <utility>

#include "backend/counters.hpp"
#include "lumivex/checked_size.hpp"
#include "vulkan/check.hpp"
#include "vulkan/texel_class.hpp"

namespace lumivex::gpu::vulkan {

namespace {

// Memory with both flags can be mapped and needs no explicit flush or invalidate around CPU
// access.
constexpr VkMemoryPropertyFlags kHostCoherent =
    VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;

// The first type allowed by `bits` that has all `required` flags, preferring
// one that also has `preferred`; -1 when none fits.
int find_type(const VkPhysicalDeviceMemoryProperties& mp, uint32_t bits,
              VkMemoryPropertyFlags required, VkMemoryPropertyFlags preferred) {
  // Remembers the first type that meets only the required flags. For a readback where type 1 is
  // coherent and type 2 is also cached, this becomes 1, the loop goes on, and 2 is returned.
  int fallback = -1;
  for (uint32_t i = 0; i < mp.memoryTypeCount; ++i) {
    if ((bits & (1u << i)) == 0) continue;
    const VkMemoryPropertyFlags f = mp.memoryTypes[i].propertyFlags;
    if ((f & required) != required) continue;
    // With `preferred` 0 this test holds for any type, so the first one with the required flags
    // wins.
    if ((f & preferred) == preferred) return static_cast<int>(i);
    if (fallback < 0) fallback = static_cast<int>(i);
  }
  return fallback;
}

}  // namespace

Memory::Memory(Memory&& o) noexcept { *this = std::move(o); }

// Releases what this object held before taking over the other's buffer and range. The range itself
// is only copied; clearing the source's pool is what stops its destructor from freeing the same
// range a second time.
Memory& Memory::operator=(Memory&& o) noexcept {
  if (this != &o) {
    release();
    buffer = std::move(o.buffer);
    range = o.range;
    pool = std::exchange(o.pool, nullptr);
    mapped = std::exchange(o.mapped, nullptr);
    bytes = std::exchange(o.bytes, 0);
    address = std::exchange(o.address, 0);
  }
  return *this;
}

Memory::~Memory() { release(); }

void Memory::release() {
  // The buffer goes before its range can be handed out again.
  buffer.reset();
  // A null pool means no range was taken, as after a move or a failed allocation. Clearing it
  // afterwards makes a second call harmless.
  if (pool != nullptr) pool->free(range);
  pool = nullptr;
  mapped = nullptr;
}

// Creates the buffer, picks a memory type from its requirements, takes a range from the device's
// pool and binds it. Each step is stored in `m` as it succeeds, so an early return destroys the
// buffer and hands back any range through release().
GpuResult<Memory> create_memory(const DeviceCore& core, uint64_t size, MemoryUse use) {
  const DeviceFns& f = core.fns;
  const VkDevice dev = core.dev();
  Memory m;
  // Fills and copies work in 4-byte words; the slack is never bound.
  const std::optional<uint64_t> words = CheckedSize(size).round_up(4).value();
  if (!words) {
    return fault(GpuFault::Kind::Limit, "a buffer of " + std::to_string(size) +
                                            " bytes is larger than any the runtime can allocate");
  }
  // The rounded size, not the requested one: 5 bytes become 8.
  m.bytes = *words;

  VkBufferCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
  info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
  switch (use) {
    case MemoryUse::Device:
      // Bound as storage buffers, and as uniform texel buffers where the
      // device binds texel reads so (R32_SFLOAT, whose texel buffer reads
      // every device offers), of the kind its early compiles bind
      // (texel_class.hpp).
      info.usage = VK_BUFFER_USAGE_STORAGE_BUFFER_BIT | VK_BUFFER_USAGE_TRANSFER_SRC_BIT |
                   VK_BUFFER_USAGE_TRANSFER_DST_BIT;
      if (core.physical.props.texel_bindings) {
        info.usage |= VK_BUFFER_USAGE_UNIFORM_TEXEL_BUFFER_BIT;
        // Must come before info.size is set below, so that the buffer is created with the same
        // size that `bytes` reports.
        m.bytes = texel_buffer_bytes(core.physical, m.bytes);
      }
      if (core.physical.buffer_addresses) {
        info.usage |= VK_BUFFER_USAGE_SHADER_DEVICE_ADDRESS_BIT_KHR;
      }
      break;
    case MemoryUse::Upload:
      info.usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT;
      break;
    case MemoryUse::Readback:
      info.usage = VK_BUFFER_USAGE_TRANSFER_DST_BIT;
      break;
  }
  info.size = m.bytes;
  VkBuffer buffer = VK_NULL_HANDLE;
  LMX_VK_TRY(f, vkCreateBuffer, dev, &info, nullptr, &buffer);
  backend::counters(Backend::Vulkan).buffers.fetch_add(1);
  m.buffer = Owned<VkBuffer>(&f, dev, buffer);

  VkMemoryRequirements req{};
  f.vkGetBufferMemoryRequirements(dev, buffer, &req);
  int type = -1;
  switch (use) {
    case MemoryUse::Device:
      type = find_type(core.memory, req.memoryTypeBits, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT, 0);
      // Any type the buffer allows will do when none is device-local. Uploads and readbacks have
      // no such fallback, since the CPU must be able to map them.
      if (type < 0) type = find_type(core.memory, req.memoryTypeBits, 0, 0);
      break;
    case MemoryUse::Upload:
      type = find_type(core.memory, req.memoryTypeBits, kHostCoherent, 0);
      break;
    case MemoryUse::Readback:
      type = find_type(core.memory, req.memoryTypeBits, kHostCoherent,
                       VK_MEMORY_PROPERTY_HOST_CACHED_BIT);
      break;
  }
  if (type < 0) {
    return fault(GpuFault::Kind::Unsupported, "Vulkan device " + core.physical.props.name +
                                                  " has no memory type for a " +
                                                  std::to_string(size) + "-byte buffer");
  }

  auto range = core.memory_pool->allocate(req, static_cast<uint32_t>(type));
  if (!range) return std::unexpected(range.error());
  m.range = *range;
  // Set before the bind, so a failed bind still returns the range. The pointer does not own the
  // pool, which must outlive this Memory.
  m.pool = core.memory_pool.get();
  LMX_VK_TRY(f, vkBindBufferMemory, dev, buffer, range->memory, range->offset);
  if (use == MemoryUse::Device && core.physical.buffer_addresses) {
    VkBufferDeviceAddressInfoKHR where{};
    where.sType = VK_STRUCTURE_TYPE_BUFFER_DEVICE_ADDRESS_INFO_KHR;
    where.buffer = buffer;
    // Vulkan requires the buffer to be bound to memory, and created with the device-address usage,
    // before its address is asked for.
    m.address = f.vkGetBufferDeviceAddressKHR(dev, &where);
  }

  const VkMemoryPropertyFlags flags = core.memory.memoryTypes[type].propertyFlags;
  const bool host_coherent = (flags & kHostCoherent) == kHostCoherent;
  // Upload and readback memory is host-coherent by the choice above, so it is always mapped.
  // Device memory is mapped only if its type happens to be host-coherent and staging is not
  // forced.
  const bool map = use != MemoryUse::Device || (host_coherent && !core.options.force_staging);
  if (map) m.mapped = range->mapped;
  return m;
}

}  // namespace lumivex::gpu::vulkan
