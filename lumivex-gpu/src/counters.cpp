#include "counters.hpp"

namespace lumivex::gpu {
namespace detail {

Counters& counters(Backend backend) {
  // Never destroyed: objects released during exit may still count.
  static Counters* const cuda = new Counters();
  static Counters* const vulkan = new Counters();
  return backend == Backend::Cuda ? *cuda : *vulkan;
}

}  // namespace detail

RuntimeCounters runtime_counters(Backend backend) {
  const detail::Counters& c = detail::counters(backend);
  return RuntimeCounters{c.instances.load(),      c.devices.load(),        c.memory_blocks.load(),
                         c.buffers.load(),        c.staging_blocks.load(), c.sync_objects.load(),
                         c.command_buffers.load()};
}

}  // namespace lumivex::gpu
