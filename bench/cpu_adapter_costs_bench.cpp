// What the Vulkan CPU adapter pays for each operation of the kernel dialect:
// every invocation of 64-unit workgroups runs a run-time loop whose body is
// four independent operations of one kind (multiply-adds, eight-lane shuffles
// by xor, up or down, from a lane index, storage reads at an address the same
// in every lane of a subgroup, at consecutive or scattered addresses, shared
// reads), or one integer atomic add or one barrier, and the processor time of
// the launch is divided by the operations run. The figures say what a kernel
// body should spend on the CPU adapter: arithmetic and shuffles are nearly
// free beside a memory access (each lane's address is served on its own) and
// an atomic. Prints nanoseconds per operation per invocation; asserts nothing.

#include <cstdio>
#include <string>
#include <vector>

#include "lumivex/gpu/client.hpp"
#include "processor_time.hpp"

namespace {

using namespace lumivex;

constexpr uint32_t kGroups = 2048, kIterations = 512;

struct Op {
  const char* name;
  const char* step;  // the loop body; i the counter, lane the unit's lane, x the carried value
};

// Four independent chains per iteration, so the figure is the operation's
// throughput rather than its latency.
const Op kOps[] = {
    {.name = "(loop, four chains)", .step = "x0 += 0.5f; x1 += 0.5f; x2 += 0.5f; x3 += 0.5f;"},
    {.name = "multiply-add",
     .step = "x0 = x0 * 0.999f + 0.25f; x1 = x1 * 0.999f + 0.25f; x2 = x2 * 0.999f + 0.25f; "
             "x3 = x3 * 0.999f + 0.25f;"},
    {.name = "shuffle8_xor",
     .step = "x0 += shuffle8_xor(x0, 1u); x1 += shuffle8_xor(x1, 2u); x2 += shuffle8_xor(x2, 4u); "
             "x3 += shuffle8_xor(x3, 1u);"},
    {.name = "shuffle8_up / down",
     .step = "x0 += shuffle8_up(x0, 1u); x1 += shuffle8_down(x1, 1u); x2 += shuffle8_up(x2, 1u); "
             "x3 += shuffle8_down(x3, 1u);"},
    {.name = "shuffle8 by lane",
     .step =
         "x0 += shuffle8(x0, group_base() + (i & 7u)); x1 += shuffle8(x1, group_base() + "
         "((i + 1u) & 7u)); x2 += shuffle8(x2, group_base() + ((i + 2u) & 7u)); x3 += shuffle8(x3, "
         "group_base() + ((i + 3u) & 7u));"},
    {.name = "shuffle8 by lane + offset",
     .step =
         "x0 += shuffle8(x0, group_base() + ((lane + i) & 7u)); x1 += shuffle8(x1, group_base() + "
         "((lane + i + 1u) & 7u)); x2 += shuffle8(x2, group_base() + ((lane + i + 2u) & 7u)); x3 "
         "+= "
         "shuffle8(x3, group_base() + ((lane + i + 3u) & 7u));"},
    {.name = "read, uniform address",
     .step =
         "x0 += data[(i * 7u) & 4095u]; x1 += data[(i * 7u + 1u) & 4095u]; x2 += data[(i * 7u + "
         "2u) & 4095u]; x3 += data[(i * 7u + 3u) & 4095u];"},
    {.name = "read, consecutive",
     .step = "x0 += data[(i * 7u + lane) & 4095u]; x1 += data[(i * 7u + lane + 8u) & 4095u]; x2 += "
             "data[(i * 7u + lane + 16u) & 4095u]; x3 += data[(i * 7u + lane + 24u) & 4095u];"},
    {.name = "read, scattered",
     .step =
         "x0 += data[(i * 7u + lane * 129u) & 4095u]; x1 += data[(i * 7u + lane * 131u) & 4095u]; "
         "x2 += data[(i * 7u + lane * 133u) & 4095u]; x3 += data[(i * 7u + lane * 135u) & 4095u];"},
    {.name = "read vec4, consecutive",
     .step =
         "vec4 v = quads[(i * 7u + lane) & 1023u]; x0 += v.x; x1 += v.y; x2 += v.z; x3 += v.w;"},
    {.name = "shared read, uniform address",
     .step =
         "x0 += scratch[i & 63u]; x1 += scratch[(i + 1u) & 63u]; x2 += scratch[(i + 2u) & 63u]; "
         "x3 += scratch[(i + 3u) & 63u];"},
    {.name = "atomic add, own region",
     .step = "ATOMIC_ADD(counts, unit * 4u + ((i * 7u) & 3u) + gl_WorkGroupID.x * 256u, 1);"},
    {.name = "barrier", .step = "x0 += 0.5f; barrier();"},
};

std::string body_of(const Op& op) {
  return std::string(R"(
uint group_base() {
  uint p = subgroup_lane();
  return p - (p % 8u);
}
void kernel_main() {
  uint unit = local_unit();
  uint lane = lane8();
  float x0 = float(unit) * 0.001f;
  float x1 = x0 + 1.0f;
  float x2 = x0 + 2.0f;
  float x3 = x0 + 3.0f;
  scratch[unit] = x0;
  barrier();
  for (uint i = 0u; i < ITERATIONS; ++i) {
    )") + op.step +
         R"(
  }
  result[gl_WorkGroupID.x * 64u + unit] = (x0 + x1) + (x2 + x3);
}
)";
}

}  // namespace

int main() {
  auto client = gpu::GpuClient::open(gpu::Backend::Vulkan,
                                     {.kind = gpu::DeviceSelector::Kind::Cpu, .index = 0});
  if (!client) {
    std::printf("no Vulkan CPU adapter: %s\n", client.error().chain().c_str());
    return 0;
  }
  std::vector<float> values(4096, 0.5f);
  auto data = *client->upload_bytes(std::as_bytes(std::span(values)));
  auto counts = *client->alloc_bytes(uint64_t{kGroups} * 256 * 4);
  auto out = *client->alloc_bytes(uint64_t{kGroups} * 64 * 4);
  std::printf("%s: ns per operation per invocation, %u workgroups of 64, %u operations each\n",
              client->props().name.c_str(), kGroups, kIterations);
  double empty = 0;
  for (const Op& op : kOps) {
    const std::string body = body_of(op);
    gpu::KernelSpec spec;
    spec.name = "cost_probe";
    spec.group = {.x = 64, .y = 1, .z = 1};
    spec.uses_subgroups = true;
    spec.buffers = {
        {.name = "data", .elem = gpu::ElemType::Float, .access = gpu::Access::ReadOnly},
        {.name = "quads", .elem = gpu::ElemType::Vec4, .access = gpu::Access::ReadOnly},
        {.name = "counts", .elem = gpu::ElemType::Int, .access = gpu::Access::ReadWrite},
        {.name = "result", .elem = gpu::ElemType::Float, .access = gpu::Access::WriteOnly}};
    spec.shared = {{.name = "scratch", .elem = gpu::ElemType::Float, .count = 64}};
    spec.consts = {{.name = "ITERATIONS", .value = kIterations}};
    spec.body = body;
    auto kernel = client->prepare(spec);
    if (!kernel) {
      std::printf("  %-30s %s\n", op.name, kernel.error().error().chain().c_str());
      continue;
    }
    const std::vector<gpu::BufferView> views{data.whole(), data.whole(), counts.whole(),
                                             out.whole()};
    // The first launch compiles the pipeline.
    if (!client->launch(*kernel, {.x = kGroups, .y = 1, .z = 1}, views, {}) || !client->wait_all())
      return 1;
    double best = 1e9;
    for (int round = 0; round < 3; ++round) {
      const double t0 = lumivex::bench::processor_seconds();
      if (!client->launch(*kernel, {.x = kGroups, .y = 1, .z = 1}, views, {}) ||
          !client->wait_all())
        return 1;
      best = std::min(best, lumivex::bench::processor_seconds() - t0);
    }
    // Four operations an iteration, but one atomic and one barrier.
    const std::string name = op.name;
    const double ops = name.starts_with("atomic") || name == "barrier" ? 1.0 : 4.0;
    const double per = 1e9 * best / (double(kGroups) * 64 * kIterations * ops);
    if (name.starts_with("(")) empty = per;
    std::printf("  %-30s %7.3f ns (%7.3f over the loop)\n", op.name, per, per - empty);
  }
  return 0;
}
