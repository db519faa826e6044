// lmx-demo: shows what the GPU runtime finds on this machine and runs one
// small kernel on the best Vulkan device, checked against the CPU.
//
// Exit status: 0 when the kernel ran and matched the CPU, 1 otherwise.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "lumivex/gpu/client.hpp"
#include "lumivex/gpu/kernel.hpp"
#include "lumivex/gpu/types.hpp"

namespace {

using namespace lumivex::gpu;

// The buffers, the shader's COUNT and the checking loop all take their length from kCount, so they
// change together. With 16 elements and a group of 64, one group covers the data and 48
// invocations return early.
constexpr uint32_t kCount = 16;
constexpr uint32_t kGroup = 64;

// One invocation computes y[i] = a * x[i] + b for i < COUNT; invocations past
// the end return at once.
constexpr std::string_view kAxpbBody = R"(
void kernel_main() {
  uint i = gl_GlobalInvocationID.x;
  if (i >= COUNT) {
    return;
  }
  y[i] = a * x[i] + b;
}
)";

// The names given here are the ones the shader body uses. The order counts too: run_kernel passes
// its bindings as x, y and its scalars as a, b, matching the lists below.
KernelSpec axpb_spec() {
  KernelSpec spec;
  spec.name = "demo_axpb";
  spec.group = GroupDims{.x = kGroup, .y = 1, .z = 1};
  spec.buffers = {
      {.name = "x", .elem = ElemType::Float, .access = Access::ReadOnly},   // [COUNT] inputs
      {.name = "y", .elem = ElemType::Float, .access = Access::WriteOnly},  // [COUNT] results
  };
  spec.scalars = {{.name = "a", .type = ScalarType::Float},
                  {.name = "b", .type = ScalarType::Float}};
  spec.consts = {{.name = "COUNT", .value = kCount}};
  spec.body = kAxpbBody;
  spec.exact = true;  // compared bit for bit with the CPU
  return spec;
}

// A backend that cannot be listed is reported and left at that. Nothing is returned, so a machine
// without one of the backends can still end with status 0.
void list(Backend backend) {
  std::printf("%s devices:\n", backend_name(backend));
  auto devices = list_devices(backend);
  if (!devices) {
    std::printf("  unavailable: %s\n", devices.error().chain().c_str());
    return;
  }
  if (devices->empty()) std::printf("  none\n");
  for (size_t i = 0; i < devices->size(); ++i) {
    const DeviceProps& d = (*devices)[i];
    std::printf("  %zu: %s [%s], %llu KiB shared memory per group, subgroups of %u\n", i,
                d.name.c_str(), device_type_name(d.type),
                static_cast<unsigned long long>(d.max_shared_bytes / 1024), d.subgroup_size);
  }
}

// Each step's result is tested before it is used, and the first failure prints its cause and
// returns 1. Only a full bitwise match returns 0.
int run_kernel() {
  auto client = GpuClient::open(Backend::Vulkan, DeviceSelector{});
  if (!client) {
    std::printf("cannot open a Vulkan device: %s\n", client.error().debug().c_str());
    return 1;
  }
  std::printf("opened %s [%s]\n", client->props().name.c_str(),
              device_type_name(client->props().type));

  // Dyadic values: every product and sum is exact in binary32.
  const float a = 1.5f, b = -2.0f;
  std::vector<float> x(kCount);
  // The inputs run from 0 to 3.75 in steps of 0.25, so the results run from -2 to 1.5 * 3.75 - 2 =
  // 3.625.
  for (uint32_t i = 0; i < kCount; ++i) x[i] = 0.25f * static_cast<float>(i);

  auto input = client->upload_bytes(std::as_bytes(std::span(x)));
  auto output = client->alloc_bytes(kCount * sizeof(float));
  if (!input || !output) {
    std::printf("cannot create buffers: %s\n",
                (!input ? input.error() : output.error()).debug().c_str());
    return 1;
  }
  const BufferView bindings[] = {input->whole(), output->whole()};
  const ScalarValue scalars[] = {a, b};
  // The grid counts groups, not invocations, so the element count is divided by the group size and
  // rounded up: (16 + 63) / 64 = 1. Rounding down would launch no group at all.
  const LaunchGrid grid{.x = (kCount + kGroup - 1) / kGroup, .y = 1, .z = 1};
  if (auto launched = client->launch(axpb_spec(), grid, bindings, scalars); !launched) {
    std::printf("launch failed: %s\n", launched.error().debug().c_str());
    return 1;
  }
  auto bytes = client->read_blocking(output->whole());
  if (!bytes) {
    std::printf("read-back failed: %s\n", bytes.error().debug().c_str());
    return 1;
  }
  // The copy below takes its length from the bytes read back, so a longer result would run past
  // the end of y.
  if (bytes->size() != kCount * sizeof(float)) {
    std::printf("read-back returned %zu bytes, expected %zu\n", bytes->size(),
                static_cast<size_t>(kCount * sizeof(float)));
    return 1;
  }
  std::vector<float> y(kCount);
  std::memcpy(y.data(), bytes->data(), bytes->size());

  // The sign is printed apart from the magnitude, giving "1.5 * x - 2" and not "1.5 * x + -2".
  std::printf("kernel demo_axpb: y = %g * x %c %g\n", a, b < 0 ? '-' : '+', std::fabs(b));
  bool matches = true;
  for (uint32_t i = 0; i < kCount; ++i) {
    const float expected = a * x[i] + b;
    // Comparing bytes is stricter than ==, which would accept -0 for 0. The loop goes on after a
    // mismatch, so the table shows every element that differs.
    const bool same = std::memcmp(&y[i], &expected, sizeof(float)) == 0;
    matches = matches && same;
    std::printf("  x = %6.2f  y = %6.2f%s\n", x[i], y[i], same ? "" : "  (CPU differs)");
  }
  std::printf("result %s the CPU\n", matches ? "matches" : "does NOT match");
  return matches ? 0 : 1;
}

}  // namespace

int main() {
  std::printf("lumivex demo\n\n");
  list(Backend::Vulkan);
  list(Backend::Cuda);
  std::printf("\n");
  return run_kernel();
}
