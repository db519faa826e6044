// What the Vulkan validation layer reported in this process. The layer is
// enabled when the environment variable LUMIVEX_VK_VALIDATION is "1" as a
// client opens; tests set it and expect no messages.
//
// Owns: read access to the process-wide validation record. Depends on:
// nothing of Vulkan. Thread safety: callable from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace lumivex::gpu::vulkan_debug {

// Warnings and errors reported by the validation layer since the process
// started (or since the last clear).
uint64_t validation_message_count();
// Their texts, oldest first; the first few hundred are kept.
std::vector<std::string> validation_messages();
// The Vulkan devices of this process not yet wholly destroyed. The layer
// counts the objects still alive on a device only as the device is
// destroyed, after its last client, buffer, read and runtime thread let it
// go: a check of those waits for this to be 0.
size_t open_device_count();
// Forgets what was recorded, for a test that provokes a message on purpose.
void clear_validation_messages();

}  // namespace lumivex::gpu::vulkan_debug
