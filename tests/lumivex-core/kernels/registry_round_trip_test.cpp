// Every record of the registry written back field by field through a
// round-trip kernel (round_trip.hpp) on every client the machine opens: the
// Vulkan device the tests use, and a CUDA device where there is one. Its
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
  std::string reason;
  gpu::GpuClient* vulkan = test::vulkan_client(&reason);
  if (vulkan == nullptr) LMX_MISSING(reason);
  {
    SCOPED_TRACE("vulkan");
    expect_every_record_round_trips(*vulkan);
  }
  auto cuda = gpu::GpuClient::open(gpu::Backend::Cuda, gpu::DeviceSelector{});
  if (cuda) {
    SCOPED_TRACE("cuda");
    expect_every_record_round_trips(*cuda);
  } else {
    RecordProperty("cuda", "no device: " + cuda.error().chain());
  }
}

}  // namespace
}  // namespace lumivex::test::kernels
