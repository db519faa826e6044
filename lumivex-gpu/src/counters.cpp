/*
 * Keeps one process-wide set of object counts per back end, handed out by reference for updating,
 * and copies a set into plain values for callers who want to read it.
 */
#include "counters.hpp"

namespace lumivex::gpu {
namespace detail {

Counters& counters(Backend backend) {
  // Never destroyed: objects released during exit may still count.
  static Counters* const cuda = new Counters();
  static Counters* const vulkan = new Counters();
  // Any value other than Cuda gets the Vulkan set, so a further back end would need its own branch
  // here.
  return backend == Backend::Cuda ? *cuda : *vulkan;
}

}  // namespace detail

RuntimeCounters runtime_counters(Backend backend) {
  const detail::Counters& c = detail::counters(backend);
  // Each count is loaded separately, so objects made or released meanwhile can leave the fields
  // describing slightly different moments.
  return RuntimeCounters{.instances = c.instances.load(),
                         .devices = c.devices.load(),
                         .memory_blocks = c.memory_blocks.load(),
                         .buffers = c.buffers.load(),
                         .staging_blocks = c.staging_blocks.load(),
                         .sync_objects = c.sync_objects.load(),
                         .command_buffers = c.command_buffers.load()};
}

}  // namespace lumivex::gpu
