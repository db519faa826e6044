#include "backend/counters.hpp"

namespace lumivex::gpu::backend {

Counters& counters(Backend backend) {
  // Never destroyed: objects released during exit may still count.
  static Counters* const cuda = new Counters();
  static Counters* const vulkan = new Counters();
  return backend == Backend::Cuda ? *cuda : *vulkan;
}

}  // namespace lumivex::gpu::backend
