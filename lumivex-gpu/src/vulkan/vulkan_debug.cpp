// The process-wide record of validation messages. Validation runs only in
// tests and diagnostics, so one record for all clients is enough.
#include "lumivex/gpu/vulkan_debug.hpp"

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "vulkan/device.hpp"
#include "vulkan/vulkan_debug.hpp"

namespace lumivex::gpu {
namespace {

// Messages past this number are still counted, but their text is dropped.
constexpr size_t kKeptMessages = 256;

// The count is kept apart from the texts so that it can rise without the mutex: after 300 messages
// it stands at 300 beside at most 256 texts.
struct Record {
  std::atomic<uint64_t> count{0};
  std::mutex mutex;
  std::vector<std::string> messages;
};

Record& record() {
  // Made at first use, and by one thread only as the language guarantees for a local static, so
  // callbacks on several threads share it.
  static Record r;
  return r;
}

VKAPI_ATTR VkBool32 VKAPI_CALL on_message(VkDebugUtilsMessageSeverityFlagBitsEXT severity,
                                          VkDebugUtilsMessageTypeFlagsEXT,
                                          const VkDebugUtilsMessengerCallbackDataEXT* data, void*) {
  // Nothing may escape into the driver's thread: a failed allocation just
  // loses the text, the count still rises.
  Record& r = record();
  r.count.fetch_add(1, std::memory_order_relaxed);
  try {
    std::string text =
        severity >= VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT ? "error: " : "warning: ";
    if (data != nullptr && data->pMessageIdName != nullptr) {
      text += data->pMessageIdName;
      text += ": ";
    }
    if (data != nullptr && data->pMessage != nullptr) text += data->pMessage;
    std::lock_guard lock(r.mutex);
    if (r.messages.size() < kKeptMessages) r.messages.push_back(std::move(text));
  } catch (...) {
  }
  // VK_FALSE lets the Vulkan call that caused the message go on as usual.
  return VK_FALSE;
}

}  // namespace

namespace vulkan {

// Asks for warnings and errors only, which is why on_message needs just two prefixes. No user data
// is set, since the callback finds its record through record().
VkDebugUtilsMessengerCreateInfoEXT messenger_info() {
  VkDebugUtilsMessengerCreateInfoEXT info{};
  info.sType = VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CREATE_INFO_EXT;
  info.messageSeverity = VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT |
                         VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT;
  info.messageType = VK_DEBUG_UTILS_MESSAGE_TYPE_GENERAL_BIT_EXT |
                     VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT |
                     VK_DEBUG_UTILS_MESSAGE_TYPE_PERFORMANCE_BIT_EXT;
  info.pfnUserCallback = &on_message;
  return info;
}

}  // namespace vulkan

namespace vulkan_debug {

uint64_t validation_message_count() { return record().count.load(std::memory_order_relaxed); }

// Returns a copy made under the lock, so later messages or a clearing do not change the caller's
// list.
std::vector<std::string> validation_messages() {
  Record& r = record();
  std::lock_guard lock(r.mutex);
  return r.messages;
}

size_t open_device_count() { return vulkan::DeviceLife::alive(); }

void clear_validation_messages() {
  Record& r = record();
  std::lock_guard lock(r.mutex);
  r.messages.clear();
  r.count.store(0, std::memory_order_relaxed);
}

}  // namespace vulkan_debug
}  // namespace lumivex::gpu
