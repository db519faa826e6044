// Compute pipelines from SPIR-V.
#include "vulkan/pipeline.hpp"

#include <cstring>
#include <string>
#include <vector>

#include "backend/process_exit.hpp"
#include "codegen/spirv_numbers.hpp"
#include "lumivex/gpu/config.hpp"
#include "vulkan/check.hpp"
#include "vulkan/pipeline_threads.hpp"

namespace lumivex::gpu::vulkan {

namespace {

using codegen::spirv::kModelGLCompute;
using codegen::spirv::kOpEntryPoint;

GpuFault bad_blob(const std::string& why) {
  return GpuFault(GpuFault::Kind::Compile, "not a loadable SPIR-V module: " + why);
}

}  // namespace

// Walks the module's instruction stream once, using the word count in each instruction's first
// word to reach the next. Operands are not checked beyond the execution model of entry points.
GpuResult<void> check_spirv(std::span<const std::byte> blob) {
  if (blob.size() % 4 != 0)
    return std::unexpected(bad_blob("its size is not a whole number of words"));
  const size_t n = blob.size() / 4;
  if (n < codegen::spirv::kHeaderWords) {
    return std::unexpected(bad_blob("shorter than a SPIR-V header"));
  }
  // The blob may start at any address, so its bytes are copied before they are read as words.
  std::vector<uint32_t> words(n);
  std::memcpy(words.data(), blob.data(), blob.size());
  if (words[0] != codegen::spirv::kMagic) return std::unexpected(bad_blob("wrong magic number"));
  // Word 3 of the header is the id bound; ids start at 1, so a bound of zero cannot belong to a
  // module.
  if (words[3] == 0) return std::unexpected(bad_blob("zero id bound"));
  bool compute_entry = false;
  for (size_t at = codegen::spirv::kHeaderWords; at < n;) {
    // The high half is the length in words, this one included, and the low half the opcode:
    // 0x0005000F is five words of opcode 15.
    const uint32_t count = words[at] >> 16;
    const uint32_t op = words[at] & 0xFFFF;
    // A zero count would keep the loop at the same word for ever. Once this passes, the
    // instruction's words can be read without leaving the vector.
    if (count == 0 || at + count > n) {
      return std::unexpected(
          bad_blob("instruction at word " + std::to_string(at) + " runs past the end"));
    }
    // An entry point takes at least four words: the opcode word, execution model, function id and
    // a name. The count is tested first so that the model is read from within the instruction.
    if (op == kOpEntryPoint && count >= 4 && words[at + 1] == kModelGLCompute) {
      compute_entry = true;
    }
    at += count;
  }
  if (!compute_entry) return std::unexpected(bad_blob("no compute entry point"));
  return {};
}

// Compares the kernel's description with the device's limits without creating anything, so a
// refusal leaves nothing to release.
GpuResult<void> check_kernel_fits(const DeviceCore& core, const KernelSpec& spec) {
  // The front end checks the thread count; the per-axis sizes are Vulkan's
  // own limit, and a pipeline beyond them is invalid.
  const uint32_t group[3] = {spec.group.x, spec.group.y, spec.group.z};
  for (int a = 0; a < 3; ++a) {
    if (group[a] > core.physical.max_group_size[a]) {
      return fault(GpuFault::Kind::Limit,
                   "kernel " + spec.name + " has " + std::to_string(group[a]) +
                       " threads per workgroup along axis " + "xyz"[a] + ", the device allows " +
                       std::to_string(core.physical.max_group_size[a]));
    }
  }
  if (spec.buffers_by_address && !core.physical.buffer_addresses) {
    return fault(GpuFault::Kind::Unsupported, "kernel " + spec.name +
                                                  " reaches its buffers by address, which device " +
                                                  core.physical.props.name + " does not offer");
  }
  // Buffers reached by address take no descriptors.
  const size_t descriptors = spec.buffers_by_address ? 0 : spec.buffers.size();
  // The limit concerns pushed descriptors alone. A kernel that reaches its buffers by address
  // counts as zero here and passes with any number of buffers.
  if (core.push_descriptor && descriptors > core.max_push_descriptors) {
    return fault(GpuFault::Kind::Limit, "kernel " + spec.name + " binds " +
                                            std::to_string(spec.buffers.size()) +
                                            " buffers, the device pushes at most " +
                                            std::to_string(core.max_push_descriptors));
  }
  return {};
}

// Prefers finished objects, else waits on the making, which starts the work if nobody has yet. The
// pointer returned refers to a shared_ptr held by this kernel or its making, so copy that
// shared_ptr to keep the pipeline beyond them.
GpuResult<const std::shared_ptr<const PipelineObjects>*> VulkanKernel::pipeline() {
  if (objects) return &objects;
  if (!making) {
    return fault(GpuFault::Kind::InvalidArgument, "kernel " + spec.name + " has no pipeline");
  }
  return making->wait(runtime_config().compile_timeout);
}

// Goes from cheap checks to the driver's compile: blob shape, device limits, process exit, then
// shader module, set layout, pipeline layout and pipeline, each built from the ones before. Each
// handle gets an owner as soon as it exists, so an early return releases what was made.
// PipelineInMaking calls this on its own thread and keeps just the objects.
GpuResult<std::unique_ptr<VulkanKernel>> load_kernel(const std::shared_ptr<const DeviceCore>& core,
                                                     VkPipelineCache cache, const KernelSpec& spec,
                                                     std::span<const std::byte> blob) {
  if (auto ok = check_spirv(blob); !ok) {
    return std::unexpected(ok.error().context("loading kernel " + spec.name));
  }
  if (auto fits = check_kernel_fits(*core, spec); !fits) return std::unexpected(fits.error());
  // The driver's derivation of a pipeline is its compiler's work, which the
  // exit must not run beneath (backend/process_exit.hpp).
  if (backend::exiting()) {
    return std::unexpected(
        backend::exiting_fault(GpuFault::Kind::Compile, "the pipeline of kernel " + spec.name));
  }
  const DeviceFns& f = core->fns;
  const VkDevice dev = core->dev();
  auto objects = std::make_shared<PipelineObjects>();
  // The objects hold the device, so their handles can still be destroyed after the caller has
  // dropped its own reference.
  objects->core = core;
  objects->bindings = static_cast<uint32_t>(spec.buffers.size());
  objects->by_address = spec.buffers_by_address;
  if (!spec.buffers_by_address) {
    // Bit i marks buffer i, so texel buffers 0 and 2 give a mask of 5. The loop stops at 64
    // because a wider shift is undefined.
    for (size_t i = 0; i < spec.buffers.size() && i < 64; ++i) {
      if (spec.buffers[i].texels) objects->texel_bindings |= uint64_t{1} << i;
    }
  }
  objects->push_bytes = spec.argument_bytes();
  // Buffers reached by address take no descriptors.
  const uint32_t descriptors = spec.buffers_by_address ? 0 : objects->bindings;
  // Call it with a failed result only, since it reads the error without testing for one.
  auto fail = [&](GpuResult<void> r) {
    return std::unexpected(r.error().context("loading kernel " + spec.name));
  };

  VkShaderModuleCreateInfo module_info{};
  module_info.sType = VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO;
  // In bytes, although pCode points to words. check_spirv has refused sizes that are not a
  // multiple of 4, so the copy below fills `code` exactly.
  module_info.codeSize = blob.size();
  // The blob's bytes may not be 4-byte aligned; copy them into words.
  std::vector<uint32_t> code(blob.size() / 4);
  std::memcpy(code.data(), blob.data(), blob.size());
  module_info.pCode = code.data();
  VkShaderModule module_handle = VK_NULL_HANDLE;
  if (auto ok = check(f.vkCreateShaderModule(dev, &module_info, nullptr, &module_handle),
                      "vkCreateShaderModule");
      !ok) {
    return fail(ok);
  }
  // Needed only until the pipeline exists; Vulkan lets the module be destroyed after that, which
  // happens on leaving the function.
  Owned<VkShaderModule> module(&f, dev, module_handle);

  std::vector<VkDescriptorSetLayoutBinding> bindings(descriptors);
  for (uint32_t i = 0; i < descriptors; ++i) {
    bindings[i].binding = i;
    // Reads texel_bindings, so the mask must be complete before this loop.
    bindings[i].descriptorType = objects->descriptor_type(i);
    bindings[i].descriptorCount = 1;
    bindings[i].stageFlags = VK_SHADER_STAGE_COMPUTE_BIT;
  }
  VkDescriptorSetLayoutCreateInfo set_info{};
  set_info.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
  // With this flag descriptors are pushed into the command buffer, and no set may be allocated
  // from the layout.
  set_info.flags =
      core->push_descriptor ? VK_DESCRIPTOR_SET_LAYOUT_CREATE_PUSH_DESCRIPTOR_BIT_KHR : 0;
  // Zero for a kernel with its buffers by address; the empty layout is still created, so the
  // pipeline layout has one set in either case.
  set_info.bindingCount = descriptors;
  set_info.pBindings = bindings.data();
  VkDescriptorSetLayout set_layout = VK_NULL_HANDLE;
  if (auto ok = check(f.vkCreateDescriptorSetLayout(dev, &set_info, nullptr, &set_layout),
                      "vkCreateDescriptorSetLayout");
      !ok) {
    return fail(ok);
  }
  objects->set_layout = Owned<VkDescriptorSetLayout>(&f, dev, set_layout);

  VkPushConstantRange range{};
  range.stageFlags = VK_SHADER_STAGE_COMPUTE_BIT;
  range.offset = 0;
  range.size = objects->push_bytes;
  VkPipelineLayoutCreateInfo layout_info{};
  layout_info.sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO;
  layout_info.setLayoutCount = 1;
  layout_info.pSetLayouts = &set_layout;
  // Vulkan forbids a push constant range of size zero, so a kernel without arguments declares
  // none.
  layout_info.pushConstantRangeCount = objects->push_bytes > 0 ? 1 : 0;
  layout_info.pPushConstantRanges = &range;
  VkPipelineLayout layout = VK_NULL_HANDLE;
  if (auto ok = check(f.vkCreatePipelineLayout(dev, &layout_info, nullptr, &layout),
                      "vkCreatePipelineLayout");
      !ok) {
    return fail(ok);
  }
  objects->layout = Owned<VkPipelineLayout>(&f, dev, layout);

  VkComputePipelineCreateInfo pipe_info{};
  pipe_info.sType = VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO;
  pipe_info.stage.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
  pipe_info.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
  // Eight-lane groups must lie inside whole subgroups; the front end has
  // checked that the device can promise it for this workgroup.
  if (spec.uses_subgroups) {
    pipe_info.stage.flags = VK_PIPELINE_SHADER_STAGE_CREATE_REQUIRE_FULL_SUBGROUPS_BIT_EXT;
  }
  pipe_info.stage.module = module.get();
  pipe_info.stage.pName = codegen::spirv::kEntryPointName;
  pipe_info.layout = layout;
  VkPipeline pipeline = VK_NULL_HANDLE;
  // The slow step, where the driver compiles unless `cache` already holds the pipeline.
  if (auto ok = check(f.vkCreateComputePipelines(dev, cache, 1, &pipe_info, nullptr, &pipeline),
                      "vkCreateComputePipelines");
      !ok) {
    return fail(ok);
  }
  objects->pipeline = Owned<VkPipeline>(&f, dev, pipeline);

  auto kernel = std::make_unique<VulkanKernel>();
  // From here the objects are reachable only as const, which lets submissions share them without a
  // lock.
  kernel->objects = std::move(objects);
  kernel->module_bytes = blob.size();
  return kernel;
}

}  // namespace lumivex::gpu::vulkan
