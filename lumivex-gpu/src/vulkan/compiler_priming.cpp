/*
 * Runs a small throwaway kernel through the whole Vulkan path once, so that a driver whose
 * compiler lives in this process has that compiler set up before the first real kernel.
 * prime_driver_compiler decides whether to do it, with priming_helps and first_time, then calls
 * prime, which builds a pipeline, submits an empty dispatch and waits on its fence. Two pieces of
 * state last for the whole process: the set of devices already tried, and the buffers an
 * unfinished device may still touch. A failure comes back as plain false, because priming is
 * optional and its caller can go on without it.
 */
#include "vulkan/compiler_priming.hpp"

#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include "backend/counters.hpp"
#include "backend/process_exit.hpp"
#include "backend/wait_bound.hpp"
#include "lumivex/gpu/config.hpp"
#include "vulkan/check.hpp"
#include "vulkan/memory.hpp"

namespace lumivex::gpu::vulkan {
namespace {

// A buffer a device that never finished may still write: kept for the
// process's life and reachable from here, so it is neither freed under the
// device nor taken for lost memory.
void keep_for_the_device(Memory buffer) {
  // Both statics are made on the first call and never deleted, so no destructor runs for them at
  // exit. As plain static objects they would free the kept buffers then, while the device might
  // still write to them.
  static auto* const mutex = new std::mutex;
  static auto* const kept = new std::vector<Memory>;
  // Clients used on different threads may give up on their devices at the same time, so additions
  // to the list take turns.
  std::lock_guard lock(*mutex);
  kept->push_back(std::move(buffer));
}

// glslang -V --target-env vulkan1.1, then spirv-opt -Os, of:
//
//   #version 450
//   #extension GL_EXT_buffer_reference : require
//   #extension GL_KHR_shader_subgroup_shuffle : require
//   layout(local_size_x = 8, local_size_y = 1, local_size_z = 1) in;
//   layout(buffer_reference, std430, buffer_reference_align = 16) buffer Data { vec4 v[]; };
//   layout(set = 0, binding = 0, std430) buffer Bound { int w[]; };
//   layout(push_constant) uniform Args { Data data; uint count; } args;
//   layout(constant_id = 0) const uint kSalt = 0u;
//   shared vec4 staged[8];
//   void main() {
//     uint i = gl_GlobalInvocationID.x;
//     vec4 acc = vec4(float(i ^ kSalt));
//     for (uint k = 0u; k < args.count; ++k) {
//       vec4 x = args.data.v[(i + k) % args.count];
//       acc = max(acc, x * 0.5 + exp(-x * x)) / (1.0 + abs(x.yzwx));
//       acc.x += float(int(k) - int(i) >> 1);
//     }
//     staged[gl_LocalInvocationID.x] = acc;
//     barrier();
//     acc += subgroupShuffleXor(staged[(gl_LocalInvocationID.x + 1u) & 7u], 1u);
//     args.data.v[i] = acc;
//     if (i < 480u) w[i] = 0;
//   }
constexpr uint32_t kPrimingKernel[] = {
    0x07230203, 0x00010300, 0x0008000b, 0x00000088, 0x00000000, 0x00020011, 0x00000001, 0x00020011,
    0x0000003d, 0x00020011, 0x00000041, 0x00020011, 0x000014e3, 0x0009000a, 0x5f565053, 0x5f52484b,
    0x73796870, 0x6c616369, 0x6f74735f, 0x65676172, 0x6675625f, 0x00726566, 0x0006000b, 0x00000001,
    0x4c534c47, 0x6474732e, 0x3035342e, 0x00000000, 0x0003000e, 0x000014e4, 0x00000001, 0x0007000f,
    0x00000005, 0x00000004, 0x6e69616d, 0x00000000, 0x0000000b, 0x0000005f, 0x00060010, 0x00000004,
    0x00000011, 0x00000008, 0x00000001, 0x00000001, 0x00030003, 0x00000002, 0x000001c2, 0x00070004,
    0x455f4c47, 0x625f5458, 0x65666675, 0x65725f72, 0x65726566, 0x0065636e, 0x00090004, 0x4b5f4c47,
    0x735f5248, 0x65646168, 0x75735f72, 0x6f726762, 0x625f7075, 0x63697361, 0x00000000, 0x00090004,
    0x4b5f4c47, 0x735f5248, 0x65646168, 0x75735f72, 0x6f726762, 0x735f7075, 0x66667568, 0x0000656c,
    0x00040005, 0x00000004, 0x6e69616d, 0x00000000, 0x00030005, 0x00000008, 0x00000069, 0x00080005,
    0x0000000b, 0x475f6c67, 0x61626f6c, 0x766e496c, 0x7461636f, 0x496e6f69, 0x00000044, 0x00030005,
    0x00000013, 0x00636361, 0x00040005, 0x00000015, 0x6c61536b, 0x00000074, 0x00030005, 0x00000019,
    0x0000006b, 0x00040005, 0x00000021, 0x73677241, 0x00000000, 0x00050006, 0x00000021, 0x00000000,
    0x61746164, 0x00000000, 0x00050006, 0x00000021, 0x00000001, 0x6e756f63, 0x00000074, 0x00040005,
    0x00000023, 0x61746144, 0x00000000, 0x00040006, 0x00000023, 0x00000000, 0x00000076, 0x00040005,
    0x00000025, 0x73677261, 0x00000000, 0x00030005, 0x0000002d, 0x00000078, 0x00040005, 0x0000005e,
    0x67617473, 0x00006465, 0x00080005, 0x0000005f, 0x4c5f6c67, 0x6c61636f, 0x6f766e49, 0x69746163,
    0x44496e6f, 0x00000000, 0x00040005, 0x0000007e, 0x6e756f42, 0x00000064, 0x00040006, 0x0000007e,
    0x00000000, 0x00000077, 0x00030005, 0x00000080, 0x00000000, 0x00040047, 0x0000000b, 0x0000000b,
    0x0000001c, 0x00040047, 0x00000015, 0x00000001, 0x00000000, 0x00050048, 0x00000021, 0x00000000,
    0x00000023, 0x00000000, 0x00050048, 0x00000021, 0x00000001, 0x00000023, 0x00000008, 0x00030047,
    0x00000021, 0x00000002, 0x00040047, 0x00000022, 0x00000006, 0x00000010, 0x00050048, 0x00000023,
    0x00000000, 0x00000023, 0x00000000, 0x00030047, 0x00000023, 0x00000002, 0x00040047, 0x0000005f,
    0x0000000b, 0x0000001b, 0x00040047, 0x0000007d, 0x00000006, 0x00000004, 0x00050048, 0x0000007e,
    0x00000000, 0x00000023, 0x00000000, 0x00030047, 0x0000007e, 0x00000002, 0x00040047, 0x00000080,
    0x00000022, 0x00000000, 0x00040047, 0x00000080, 0x00000021, 0x00000000, 0x00040047, 0x00000084,
    0x0000000b, 0x00000019, 0x00020013, 0x00000002, 0x00030021, 0x00000003, 0x00000002, 0x00040015,
    0x00000006, 0x00000020, 0x00000000, 0x00040020, 0x00000007, 0x00000007, 0x00000006, 0x00040017,
    0x00000009, 0x00000006, 0x00000003, 0x00040020, 0x0000000a, 0x00000001, 0x00000009, 0x0004003b,
    0x0000000a, 0x0000000b, 0x00000001, 0x0004002b, 0x00000006, 0x0000000c, 0x00000000, 0x00040020,
    0x0000000d, 0x00000001, 0x00000006, 0x00030016, 0x00000010, 0x00000020, 0x00040017, 0x00000011,
    0x00000010, 0x00000004, 0x00040020, 0x00000012, 0x00000007, 0x00000011, 0x00040032, 0x00000006,
    0x00000015, 0x00000000, 0x00030027, 0x00000020, 0x000014e5, 0x0004001e, 0x00000021, 0x00000020,
    0x00000006, 0x0003001d, 0x00000022, 0x00000011, 0x0003001e, 0x00000023, 0x00000022, 0x00040020,
    0x00000020, 0x000014e5, 0x00000023, 0x00040020, 0x00000024, 0x00000009, 0x00000021, 0x0004003b,
    0x00000024, 0x00000025, 0x00000009, 0x00040015, 0x00000026, 0x00000020, 0x00000001, 0x0004002b,
    0x00000026, 0x00000027, 0x00000001, 0x00040020, 0x00000028, 0x00000009, 0x00000006, 0x00020014,
    0x0000002b, 0x0004002b, 0x00000026, 0x0000002e, 0x00000000, 0x00040020, 0x0000002f, 0x00000009,
    0x00000020, 0x00040020, 0x00000038, 0x000014e5, 0x00000011, 0x0004002b, 0x00000010, 0x0000003d,
    0x3f000000, 0x0004002b, 0x00000010, 0x00000046, 0x3f800000, 0x00040020, 0x00000054, 0x00000007,
    0x00000010, 0x0004002b, 0x00000006, 0x0000005b, 0x00000008, 0x0004001c, 0x0000005c, 0x00000011,
    0x0000005b, 0x00040020, 0x0000005d, 0x00000004, 0x0000005c, 0x0004003b, 0x0000005d, 0x0000005e,
    0x00000004, 0x0004003b, 0x0000000a, 0x0000005f, 0x00000001, 0x00040020, 0x00000063, 0x00000004,
    0x00000011, 0x0004002b, 0x00000006, 0x00000065, 0x00000002, 0x0004002b, 0x00000006, 0x00000066,
    0x00000108, 0x0004002b, 0x00000006, 0x00000069, 0x00000001, 0x0004002b, 0x00000006, 0x0000006b,
    0x00000007, 0x0004002b, 0x00000006, 0x0000006f, 0x00000003, 0x0004002b, 0x00000006, 0x00000079,
    0x000001e0, 0x0003001d, 0x0000007d, 0x00000026, 0x0003001e, 0x0000007e, 0x0000007d, 0x00040020,
    0x0000007f, 0x0000000c, 0x0000007e, 0x0004003b, 0x0000007f, 0x00000080, 0x0000000c, 0x00040020,
    0x00000082, 0x0000000c, 0x00000026, 0x0006002c, 0x00000009, 0x00000084, 0x0000005b, 0x00000069,
    0x00000069, 0x0007002c, 0x00000011, 0x00000087, 0x00000046, 0x00000046, 0x00000046, 0x00000046,
    0x00050036, 0x00000002, 0x00000004, 0x00000000, 0x00000003, 0x000200f8, 0x00000005, 0x0004003b,
    0x00000007, 0x00000008, 0x00000007, 0x0004003b, 0x00000012, 0x00000013, 0x00000007, 0x0004003b,
    0x00000007, 0x00000019, 0x00000007, 0x0004003b, 0x00000012, 0x0000002d, 0x00000007, 0x00050041,
    0x0000000d, 0x0000000e, 0x0000000b, 0x0000000c, 0x0004003d, 0x00000006, 0x0000000f, 0x0000000e,
    0x0003003e, 0x00000008, 0x0000000f, 0x000500c6, 0x00000006, 0x00000016, 0x0000000f, 0x00000015,
    0x00040070, 0x00000010, 0x00000017, 0x00000016, 0x00070050, 0x00000011, 0x00000018, 0x00000017,
    0x00000017, 0x00000017, 0x00000017, 0x0003003e, 0x00000013, 0x00000018, 0x0003003e, 0x00000019,
    0x0000000c, 0x000200f9, 0x0000001a, 0x000200f8, 0x0000001a, 0x000700f5, 0x00000006, 0x00000085,
    0x0000000c, 0x00000005, 0x0000005a, 0x0000001b, 0x00050041, 0x00000028, 0x00000029, 0x00000025,
    0x00000027, 0x0004003d, 0x00000006, 0x0000002a, 0x00000029, 0x000500b0, 0x0000002b, 0x0000002c,
    0x00000085, 0x0000002a, 0x000400f6, 0x0000001c, 0x0000001b, 0x00000000, 0x000400fa, 0x0000002c,
    0x0000001b, 0x0000001c, 0x000200f8, 0x0000001b, 0x00050041, 0x0000002f, 0x00000030, 0x00000025,
    0x0000002e, 0x0004003d, 0x00000020, 0x00000031, 0x00000030, 0x00050080, 0x00000006, 0x00000034,
    0x0000000f, 0x00000085, 0x00050089, 0x00000006, 0x00000037, 0x00000034, 0x0000002a, 0x00060041,
    0x00000038, 0x00000039, 0x00000031, 0x0000002e, 0x00000037, 0x0006003d, 0x00000011, 0x0000003a,
    0x00000039, 0x00000002, 0x00000010, 0x0003003e, 0x0000002d, 0x0000003a, 0x0004003d, 0x00000011,
    0x0000003b, 0x00000013, 0x0005008e, 0x00000011, 0x0000003e, 0x0000003a, 0x0000003d, 0x0004007f,
    0x00000011, 0x00000040, 0x0000003a, 0x00050085, 0x00000011, 0x00000042, 0x00000040, 0x0000003a,
    0x0006000c, 0x00000011, 0x00000043, 0x00000001, 0x0000001b, 0x00000042, 0x00050081, 0x00000011,
    0x00000044, 0x0000003e, 0x00000043, 0x0007000c, 0x00000011, 0x00000045, 0x00000001, 0x00000028,
    0x0000003b, 0x00000044, 0x0009004f, 0x00000011, 0x00000048, 0x0000003a, 0x0000003a, 0x00000001,
    0x00000002, 0x00000003, 0x00000000, 0x0006000c, 0x00000011, 0x00000049, 0x00000001, 0x00000004,
    0x00000048, 0x00050081, 0x00000011, 0x0000004b, 0x00000087, 0x00000049, 0x00050088, 0x00000011,
    0x0000004c, 0x00000045, 0x0000004b, 0x0003003e, 0x00000013, 0x0000004c, 0x0004007c, 0x00000026,
    0x0000004e, 0x00000085, 0x0004007c, 0x00000026, 0x00000050, 0x0000000f, 0x00050082, 0x00000026,
    0x00000051, 0x0000004e, 0x00000050, 0x000500c3, 0x00000026, 0x00000052, 0x00000051, 0x00000027,
    0x0004006f, 0x00000010, 0x00000053, 0x00000052, 0x00050041, 0x00000054, 0x00000055, 0x00000013,
    0x0000000c, 0x0004003d, 0x00000010, 0x00000056, 0x00000055, 0x00050081, 0x00000010, 0x00000057,
    0x00000056, 0x00000053, 0x0003003e, 0x00000055, 0x00000057, 0x00050080, 0x00000006, 0x0000005a,
    0x00000085, 0x00000027, 0x0003003e, 0x00000019, 0x0000005a, 0x000200f9, 0x0000001a, 0x000200f8,
    0x0000001c, 0x00050041, 0x0000000d, 0x00000060, 0x0000005f, 0x0000000c, 0x0004003d, 0x00000006,
    0x00000061, 0x00000060, 0x0004003d, 0x00000011, 0x00000062, 0x00000013, 0x00050041, 0x00000063,
    0x00000064, 0x0000005e, 0x00000061, 0x0003003e, 0x00000064, 0x00000062, 0x000400e0, 0x00000065,
    0x00000065, 0x00000066, 0x00050080, 0x00000006, 0x0000006a, 0x00000061, 0x00000069, 0x000500c7,
    0x00000006, 0x0000006c, 0x0000006a, 0x0000006b, 0x00050041, 0x00000063, 0x0000006d, 0x0000005e,
    0x0000006c, 0x0004003d, 0x00000011, 0x0000006e, 0x0000006d, 0x0006015a, 0x00000011, 0x00000070,
    0x0000006f, 0x0000006e, 0x00000069, 0x0004003d, 0x00000011, 0x00000071, 0x00000013, 0x00050081,
    0x00000011, 0x00000072, 0x00000071, 0x00000070, 0x0003003e, 0x00000013, 0x00000072, 0x00050041,
    0x0000002f, 0x00000073, 0x00000025, 0x0000002e, 0x0004003d, 0x00000020, 0x00000074, 0x00000073,
    0x0004003d, 0x00000011, 0x00000076, 0x00000013, 0x00060041, 0x00000038, 0x00000077, 0x00000074,
    0x0000002e, 0x0000000f, 0x0005003e, 0x00000077, 0x00000076, 0x00000002, 0x00000010, 0x000500b0,
    0x0000002b, 0x0000007a, 0x0000000f, 0x00000079, 0x000300f7, 0x0000007c, 0x00000000, 0x000400fa,
    0x0000007a, 0x0000007b, 0x0000007c, 0x000200f8, 0x0000007b, 0x00060041, 0x00000082, 0x00000083,
    0x00000080, 0x0000002e, 0x0000000f, 0x0003003e, 0x00000083, 0x0000002e, 0x000200f9, 0x0000007c,
    0x000200f8, 0x0000007c, 0x000100fd, 0x00010038,
};

// The kernel's Args block has the 8-byte address at offset 0 and the 4-byte count at offset 8,
// which ends at byte 12; the last word rounds the block up to a multiple of 8. The pipeline
// layout's range, the args array and the push command all take their size from here, so it changes
// together with the kernel's block.
constexpr uint32_t kPushBytes = 16;  // the address, the count, padding
// The buffer the descriptor names and the address points at; a dispatch of
// nothing reads and writes none of it.
constexpr uint64_t kBufferBytes = 256;

// Differs from every earlier process's, so the driver's cache holds none.
uint32_t salt() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  // The nanoseconds stay below 2^30 and fill bits 0 to 29. The seconds are shifted up to bit 20
  // and the cast keeps their low 12 bits: 4097 << 20 is 0x100100000, of which 0x00100000 remains.
  // The process id goes into the low bits, which tells apart two processes that read the same
  // time.
  return static_cast<uint32_t>(now.tv_nsec) ^ static_cast<uint32_t>(now.tv_sec << 20) ^
         static_cast<uint32_t>(getpid());
}

// Whether this process primed the physical device already; marks it.
bool first_time(VkPhysicalDevice device) {
  static std::mutex mutex;
  // Allocated once and not freed, so that the set is still usable by a thread that gets here while
  // the process runs its exit handlers.
  static auto* const primed = new std::set<VkPhysicalDevice>();
  std::lock_guard lock(mutex);
  // The second member of insert's result is true just when the handle was not yet in the set, so
  // test and mark are one step under the lock and two threads cannot both get true for one device.
  // The mark is made before the priming runs, so an attempt that fails is not repeated.
  return primed->insert(device).second;
}

// Compiles and submits the priming kernel, and blocks until the device finishes it or the wait
// bound runs out. It makes its own layouts, pools, buffer and fence, and shares with the rest of
// the client just the device and its queue. Each handle goes into an Owned as soon as it exists,
// so that a return halfway gives back what was made up to then; the failed wait near the end is
// the one case that must not do so.
GpuResult<void> prime(const DeviceCore& core) {
  const DeviceFns& f = core.fns;
  const VkDevice dev = core.dev();
  VkShaderModuleCreateInfo module_info{};
  module_info.sType = VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO;
  // Vulkan counts the code size in bytes although pCode points at 32-bit words, so this is the
  // size of the array and not its number of elements.
  module_info.codeSize = sizeof kPrimingKernel;
  module_info.pCode = kPrimingKernel;
  VkShaderModule module_handle = VK_NULL_HANDLE;
  LMX_VK_TRY(f, vkCreateShaderModule, dev, &module_info, nullptr, &module_handle);
  // Needed just until the pipeline is created: Vulkan lets a module be destroyed while pipelines
  // made from it are in use. That is why it is not among the handles given up after a failed wait.
  const Owned<VkShaderModule> module(&f, dev, module_handle);

  // Matches the kernel's Bound block: binding 0 of set 0, one storage buffer, seen by the compute
  // stage.
  const VkDescriptorSetLayoutBinding binding{0, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1,
                                             VK_SHADER_STAGE_COMPUTE_BIT, nullptr};
  VkDescriptorSetLayoutCreateInfo set_info{};
  set_info.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
  set_info.bindingCount = 1;
  set_info.pBindings = &binding;
  VkDescriptorSetLayout set_layout_handle = VK_NULL_HANDLE;
  LMX_VK_TRY(f, vkCreateDescriptorSetLayout, dev, &set_info, nullptr, &set_layout_handle);
  Owned<VkDescriptorSetLayout> set_layout(&f, dev, set_layout_handle);

  const VkPushConstantRange range{VK_SHADER_STAGE_COMPUTE_BIT, 0, kPushBytes};
  // Used twice, for the pipeline layout here and for the set's allocation below, so that the set
  // bound later is compatible with the pipeline.
  const VkDescriptorSetLayout set_layouts[] = {set_layout.get()};
  VkPipelineLayoutCreateInfo layout_info{};
  layout_info.sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO;
  layout_info.setLayoutCount = 1;
  layout_info.pSetLayouts = set_layouts;
  layout_info.pushConstantRangeCount = 1;
  layout_info.pPushConstantRanges = &range;
  VkPipelineLayout layout_handle = VK_NULL_HANDLE;
  LMX_VK_TRY(f, vkCreatePipelineLayout, dev, &layout_info, nullptr, &layout_handle);
  Owned<VkPipelineLayout> layout(&f, dev, layout_handle);

  const uint32_t value = salt();
  // Constant id 0, the kernel's kSalt, takes its four bytes from offset 0 of the data. The
  // structures hold pointers to value and entry, so both must stay alive until the pipeline has
  // been created.
  const VkSpecializationMapEntry entry{0, 0, sizeof value};
  VkSpecializationInfo specialisation{};
  specialisation.mapEntryCount = 1;
  specialisation.pMapEntries = &entry;
  specialisation.dataSize = sizeof value;
  specialisation.pData = &value;
  VkComputePipelineCreateInfo pipe_info{};
  pipe_info.sType = VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO;
  pipe_info.stage.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
  pipe_info.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
  pipe_info.stage.module = module.get();
  pipe_info.stage.pName = "main";
  pipe_info.stage.pSpecializationInfo = &specialisation;
  pipe_info.layout = layout.get();
  // Pipeline creation may already start the driver's compiler, so the exit check comes right
  // before it. Nothing has been submitted at this point, so the owners can destroy what exists so
  // far.
  if (backend::exiting()) return fault(GpuFault::Kind::Device, "the process is exiting");
  VkPipeline pipeline_handle = VK_NULL_HANDLE;
  // No pipeline cache is passed, so the pipeline is neither looked up in nor added to one that the
  // application holds. The salt deals with the cache the driver keeps for itself.
  LMX_VK_TRY(f, vkCreateComputePipelines, dev, VK_NULL_HANDLE, 1, &pipe_info, nullptr,
             &pipeline_handle);
  Owned<VkPipeline> pipeline(&f, dev, pipeline_handle);

  // The kernel reaches this one buffer by two routes, through the descriptor as w and through the
  // address in the push constants as v, so that both kinds of access are part of what gets
  // compiled.
  auto buffer = create_memory(core, kBufferBytes, MemoryUse::Device);
  if (!buffer) return std::unexpected(buffer.error());
  const VkDescriptorPoolSize pool_size{VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1};
  VkDescriptorPoolCreateInfo sets_info{};
  sets_info.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO;
  // Room for exactly the one set with its one storage buffer. The set is not freed by itself but
  // goes with the pool.
  sets_info.maxSets = 1;
  sets_info.poolSizeCount = 1;
  sets_info.pPoolSizes = &pool_size;
  VkDescriptorPool sets_handle = VK_NULL_HANDLE;
  LMX_VK_TRY(f, vkCreateDescriptorPool, dev, &sets_info, nullptr, &sets_handle);
  Owned<VkDescriptorPool> sets(&f, dev, sets_handle);
  VkDescriptorSetAllocateInfo set_alloc{};
  set_alloc.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO;
  set_alloc.descriptorPool = sets.get();
  set_alloc.descriptorSetCount = 1;
  set_alloc.pSetLayouts = set_layouts;
  VkDescriptorSet set = VK_NULL_HANDLE;
  LMX_VK_TRY(f, vkAllocateDescriptorSets, dev, &set_alloc, &set);
  const VkDescriptorBufferInfo buffer_info{buffer->buffer.get(), 0, VK_WHOLE_SIZE};
  VkWriteDescriptorSet write{};
  write.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
  write.dstSet = set;
  write.dstBinding = 0;
  write.descriptorCount = 1;
  write.descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
  write.pBufferInfo = &buffer_info;
  // The write has to come before the set is bound in the command buffer: updating a bound set of
  // this plain kind would make the recorded commands invalid.
  f.vkUpdateDescriptorSets(dev, 1, &write, 0, nullptr);

  VkCommandPoolCreateInfo pool_info{};
  pool_info.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
  // Command buffers from this pool may be submitted just to queues of this family, so it has to be
  // the family of core.queue.
  pool_info.queueFamilyIndex = core.queue_family;
  VkCommandPool pool_handle = VK_NULL_HANDLE;
  LMX_VK_TRY(f, vkCreateCommandPool, dev, &pool_info, nullptr, &pool_handle);
  Owned<VkCommandPool> pool(&f, dev, pool_handle);
  VkCommandBufferAllocateInfo cb_info{};
  cb_info.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
  cb_info.commandPool = pool.get();
  cb_info.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
  cb_info.commandBufferCount = 1;
  VkCommandBuffer cb = VK_NULL_HANDLE;
  LMX_VK_TRY(f, vkAllocateCommandBuffers, dev, &cb_info, &cb);
  VkCommandBufferBeginInfo begin{};
  begin.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
  begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
  LMX_VK_TRY(f, vkBeginCommandBuffer, cb, &begin);
  f.vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_COMPUTE, pipeline.get());
  f.vkCmdBindDescriptorSets(cb, VK_PIPELINE_BIND_POINT_COMPUTE, layout.get(), 0, 1, &set, 0,
                            nullptr);
  // The 64-bit address is split with its low word first, as the kernel reads it on a little-endian
  // machine. An address of 0x123456780 gives 0x23456780 and 0x1, followed by a count of 0 and the
  // padding word.
  const uint32_t args[kPushBytes / 4] = {static_cast<uint32_t>(buffer->address),
                                         static_cast<uint32_t>(buffer->address >> 32), 0, 0};
  f.vkCmdPushConstants(cb, layout.get(), VK_SHADER_STAGE_COMPUTE_BIT, 0, kPushBytes, args);
  // Zero groups start no invocation, yet the pipeline is bound and submitted like that of a real
  // launch. A larger dispatch would need a larger buffer: 256 bytes hold v[0] to v[15], which is
  // two groups of eight, and a third group would write v[16]. The count of 0 would also have to
  // change for the loop to run.
  f.vkCmdDispatch(cb, 0, 0, 0);
  LMX_VK_TRY(f, vkEndCommandBuffer, cb);

  VkFenceCreateInfo fence_info{};
  // With no flags set the fence starts unsignalled, so it can become signalled just through the
  // submission below.
  fence_info.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO;
  VkFence fence_handle = VK_NULL_HANDLE;
  LMX_VK_TRY(f, vkCreateFence, dev, &fence_info, nullptr, &fence_handle);
  Owned<VkFence> fence(&f, dev, fence_handle);
  VkSubmitInfo submit{};
  submit.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
  submit.commandBufferCount = 1;
  submit.pCommandBuffers = &cb;
  {
    // Vulkan requires that one thread at a time uses a queue. The lock covers the exit check and
    // the submission and is dropped before the wait, so that other submissions are not held up
    // while the driver compiles.
    std::lock_guard queue(core.queue_mutex);
    // Under the queue's lock, as every submission (submissions.cpp).
    if (backend::exiting()) return fault(GpuFault::Kind::Device, "the process is exiting");
    LMX_VK_TRY(f, vkQueueSubmit, core.queue, 1, &submit, fence.get());
  }
  // The compile makes LLVM's statics as it goes, on the queue thread: the
  // exit handler is registered again after every short slice of the wait,
  // so that none of them stays ahead of it for longer.
  backend::WaitBound bound(runtime_config().device_wait_timeout);
  const VkFence waited = fence.get();
  // Starts as a timeout, so that if the wait ends before a first slice has run, the device counts
  // as unfinished.
  VkResult result = VK_TIMEOUT;
  (void)backend::wait_registering_exit_handler(bound, [&](std::chrono::nanoseconds slice) {
    // One slice of the wait, in nanoseconds. A timeout here means just that the slice is over, and
    // the helper may go on with the next one.
    result = f.vkWaitForFences(dev, 1, &waited, VK_TRUE, static_cast<uint64_t>(slice.count()));
    // Everything but a timeout ends the wait, errors such as a lost device included. The helper's
    // own result can be ignored because result tells success, error and timeout apart.
    return result != VK_TIMEOUT;
  });
  // Reached when the bound ran out or when the wait returned an error. In both cases the commands
  // may still be pending, and destroying an object they use is not allowed, so the owners give up
  // their handles and the objects stay for the life of the process. The command buffer and the
  // descriptor set need no line of their own, since they live in the two pools.
  if (result != VK_SUCCESS) {
    // A device that never finished keeps what it may still use.
    (void)fence.release();
    (void)pool.release();
    (void)sets.release();
    (void)pipeline.release();
    (void)layout.release();
    (void)set_layout.release();
    // The buffer goes into the kept list instead of being destroyed with this function's locals,
    // which would take the memory away from under the device.
    keep_for_the_device(std::move(*buffer));
    return fault(GpuFault::Kind::Device, "the priming compile did not finish");
  }
  // The fence has signalled, so the commands are complete and the owners may destroy everything.
  // They do so in reverse order of creation, which removes the descriptor pool before the buffer
  // its set names, and the pipeline before its layout.
  return {};
}

}  // namespace

// Tells whether priming has a point on this device and whether the device can take the kernel at
// all. A compiler outside this process leaves no statics here, so there would be nothing to gain.
bool priming_helps(const PhysicalDevice& device) {
  // The last two conditions are needs of the kernel itself: it reads and writes through a buffer
  // address and calls subgroupShuffleXor. A device that lacks either must not be given the module.
  return device.props.traits.compiler_in_process && device.buffer_addresses &&
         (device.props.subgroup_ops & kSubgroupShuffle) != 0;
}

// Returns true just when this call ran the priming to its end. False covers a device that was
// skipped, one already tried and a failed attempt alike, so it is no sign of a broken device.
// Because the function is noexcept, the catch at the end must stay: an exception that got past it
// would end the process.
bool prime_driver_compiler(const DeviceCore& core) noexcept {
  try {
    // The order of the tests matters. first_time comes last because it marks the device as a side
    // effect; a device turned away by an earlier test, say because priming is switched off in the
    // configuration, stays unmarked and can still be primed by a later call.
    if (backend::exiting() || !runtime_config().prime_driver_compiler ||
        !priming_helps(core.physical) || !first_time(core.physical.handle)) {
      return false;
    }
    // From before the compile starts until the handler is registered again
    // after it.
    const backend::DriverStaticsInMaking making;
    // The error text is dropped here, whether it came from a refused Vulkan call, the process
    // exiting or a wait that ran out. The guard above is still alive on this path and ends with
    // the return.
    if (!prime(core)) return false;
    // Counts completed primings and not attempts, since a failure has returned before this line.
    backend::counters(Backend::Vulkan).driver_primings.fetch_add(1);
    return true;
  } catch (...) {
    // Without the memory for it the first kernel compiles as before.
    return false;
  }
}

}  // namespace lumivex::gpu::vulkan
