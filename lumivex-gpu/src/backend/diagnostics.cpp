// The public reading of the counters the back ends keep.
#include "lumivex/gpu/diagnostics.hpp"

#include "backend/counters.hpp"

namespace lumivex::gpu {

// Each counter is loaded atomically but on its own, so while other threads create or release
// objects the values may come from different moments. The set is never destroyed, so reading it
// during process exit still works.
RuntimeCounters runtime_counters(Backend backend) {
  const backend::Counters& c = backend::counters(backend);
  return RuntimeCounters{.instances = c.instances.load(),
                         .devices = c.devices.load(),
                         .memory_blocks = c.memory_blocks.load(),
                         .buffers = c.buffers.load(),
                         .staging_blocks = c.staging_blocks.load(),
                         .sync_objects = c.sync_objects.load(),
                         .command_buffers = c.command_buffers.load(),
                         .driver_primings = c.driver_primings.load()};
}

}  // namespace lumivex::gpu
