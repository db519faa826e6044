// Every record of the registry written back field by field through a
// round-trip kernel (round_trip.hpp) on every device the machine opens
// (support/device.hpp): its Vulkan devices, and a CUDA device where there is
// one. Its
// constants, scalars and buffers arrive where the record's table says, with
// the values the host gave.
#include <gtest/gtest.h>

#include <string>

#include "lumivex-core/kernels/registry.hpp"
#include "support/device.hpp"

namespace lumivex::test::kernels {
namespace {

void expect_every_record_round_trips(gpu::GpuClient& client) {
  for (const KernelEntry& e : kernel_registry()) {
    for (const KernelRecord& r : e.records) {
      if (r.refusal) continue;
      SCOPED_TRACE(r.label);
      r.round_trip(client);
    }
  }
}

// The Vulkan device is required (the label says so); a CUDA device is used
// where the machine has one and is not asked for where it has none, since
// the compile check (registry_cuda_test.cpp) covers the CUDA text there.
TEST(KernelRegistryRoundTrip, EveryFieldArrivesWhereItsTableSays) {
  const MachineDevices& machine = machine_devices();
  if (!machine.has(gpu::Backend::Vulkan)) {
    LMX_MISSING(machine.absent_reason(gpu::Backend::Vulkan));
  }
  for (const MachineDevice& device : machine.opened) {
    SCOPED_TRACE(device.label);
    expect_every_record_round_trips(*device.client);
  }
  for (const std::string& absent : machine.absent) RecordProperty("absent", absent);
}

}  // namespace
}  // namespace lumivex::test::kernels
