// The client on Vulkan: devices, buffers, ordering of launches and reads,
// aliasing, and faults that come back as values.
#include "vulkan/client.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "backend/backend.hpp"
#include "lumivex-gpu/codegen/dialect_kernels.hpp"
#include "lumivex-gpu/vulkan/vulkan_fixture.hpp"
#include "lumivex/gpu/diagnostics.hpp"
#include "lumivex/gpu/vulkan_debug.hpp"
#include "support/compile_failures.hpp"

namespace lumivex::test::vulkan {
namespace {

CompileFailureLog& failures = compile_failure_log();

using namespace codegen::dialect;
using gpu::DeviceSelector;
using gpu::DeviceType;
using gpu::GpuFault;
using Kind = DeviceSelector::Kind;

std::vector<gpu::DeviceProps> devices_or_skip() {
  enable_validation();
  auto list = gpu::list_devices(gpu::Backend::Vulkan);
  if (!list) return {};
  return *list;
}

TEST(VulkanDevices, ListedDevicesIncludeTheCpuAdapterWithItsLimits) {
  const uint64_t before = gpu::vulkan_debug::validation_message_count();
  const auto devices = devices_or_skip();
  const gpu::DeviceProps* cpu = nullptr;
  for (const auto& d : devices) {
    if (d.type == DeviceType::Cpu && cpu == nullptr) cpu = &d;
  }
  if (cpu == nullptr) LMX_MISSING("no Vulkan CPU device");
  EXPECT_EQ(cpu->backend, gpu::Backend::Vulkan);
  EXPECT_FALSE(cpu->name.empty());
  EXPECT_EQ(cpu->identity.rfind("vulkan:", 0), 0u) << cpu->identity;
  EXPECT_GE(cpu->storage_offset_alignment, 1u);
  EXPECT_GE(cpu->max_shared_bytes, 16u * 1024u);
  EXPECT_GE(cpu->max_storage_range, 1u << 20);
  // Past a binding's range, buffers are reached by address.
  EXPECT_GT(cpu->max_address_range, cpu->max_storage_range);
  EXPECT_GE(cpu->max_group_threads, 256u);
  EXPECT_GE(cpu->max_push_constant_bytes, 128u);
  EXPECT_GE(cpu->max_group_count[0], 65535u);
  EXPECT_GE(cpu->subgroup_size, 8u);
  EXPECT_NE(cpu->subgroup_ops & gpu::kSubgroupShuffle, 0u);
  EXPECT_TRUE(cpu->full_subgroups);
  // The identity is what the disk cache keys on: it must not change between
  // two listings.
  const auto again = devices_or_skip();
  ASSERT_EQ(again.size(), devices.size());
  for (size_t i = 0; i < devices.size(); ++i) EXPECT_EQ(again[i].identity, devices[i].identity);
  EXPECT_EQ(gpu::vulkan_debug::validation_message_count(), before) << validation_report(before);
}

TEST(VulkanDevices, DefaultOpensTheBestKindAndMissingKindsAreNoDevice) {
  const uint64_t before = gpu::vulkan_debug::validation_message_count();
  const auto devices = devices_or_skip();
  if (devices.empty()) LMX_MISSING("no Vulkan device");
  auto count = [&](DeviceType t) {
    size_t n = 0;
    for (const auto& d : devices) n += d.type == t;
    return n;
  };
  DeviceType best = DeviceType::Other;
  for (DeviceType t :
       {DeviceType::Cpu, DeviceType::Virtual, DeviceType::Integrated, DeviceType::Discrete}) {
    if (count(t) > 0) best = t;
  }
  {
    auto client = gpu::GpuClient::open(gpu::Backend::Vulkan, {});
    ASSERT_TRUE(client.has_value()) << client.error().debug();
    EXPECT_EQ(client->props().type, best);
  }
  struct Case {
    DeviceSelector selector;
    DeviceType type;
    const char* text;
    const char* kind;
  };
  const Case cases[] = {
      {{Kind::Discrete, 0}, DeviceType::Discrete, "\"discrete:0\"", "discrete"},
      {{Kind::Integrated, 3}, DeviceType::Integrated, "\"integrated:3\"", "integrated"},
      {{Kind::Virtual, 0}, DeviceType::Virtual, "\"virtual:0\"", "virtual"},
      {{Kind::Cpu, 5}, DeviceType::Cpu, "\"cpu index 5\"", "CPU"}};
  for (const Case& c : cases) {
    if (count(c.type) > c.selector.index) continue;  // this machine has one
    SCOPED_TRACE(c.text);
    auto client = gpu::GpuClient::open(gpu::Backend::Vulkan, c.selector);
    ASSERT_FALSE(client.has_value());
    EXPECT_EQ(client.error().kind(), GpuFault::Kind::NoDevice);
    const std::string& m = client.error().message();
    EXPECT_NE(m.find(c.text), std::string::npos) << m;
    EXPECT_NE(m.find(std::to_string(count(c.type)) + " " + c.kind + " device"), std::string::npos)
        << m;
  }
  EXPECT_EQ(gpu::vulkan_debug::validation_message_count(), before) << validation_report(before);
}

// Without a Vulkan driver, opening and listing are DriverMissing faults: no
// crash and nothing printed. Run in a child process so the driver search
// can be pointed at nothing.
TEST(VulkanDevices, NoDriverIsDriverMissingAndPrintsNothing) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        setenv("VK_DRIVER_FILES", "/nonexistent/lumivex_icd.json", 1);
        setenv("VK_ICD_FILENAMES", "/nonexistent/lumivex_icd.json", 1);
        auto client = gpu::GpuClient::open(gpu::Backend::Vulkan, {});
        auto list = gpu::list_devices(gpu::Backend::Vulkan);
        const bool ok = !client && client.error().kind() == GpuFault::Kind::DriverMissing &&
                        !list && list.error().kind() == GpuFault::Kind::DriverMissing;
        std::exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "^$");
}

using VulkanClientTest = VulkanTest;

TEST_F(VulkanClientTest, AllocationsAreZeroEvenWhereMemoryWasUsedBefore) {
  for (int round = 0; round < 3; ++round) {
    auto b = zeros(1001);  // not a multiple of 4
    ASSERT_EQ(b.size(), 1001u);
    const auto bytes = read<uint8_t>(b);
    ASSERT_EQ(bytes, std::vector<uint8_t>(1001, 0));
    std::vector<uint8_t> junk(4096, 0xAB);
    auto dirty = upload(junk);
    ASSERT_EQ(read<uint8_t>(dirty), junk);
  }
}

// Sizes whose rounding to whole words would wrap to a few bytes are refused
// with their size named, rather than handed to the driver as a tiny buffer
// that the zero fill of the size asked for overruns.
TEST_F(VulkanClientTest, SizesNear2To64AreRefusedByName) {
  for (uint64_t size : {UINT64_MAX, UINT64_MAX - 1, UINT64_MAX - 2}) {
    auto b = client_.alloc_bytes(size);
    ASSERT_FALSE(b.has_value()) << size;
    EXPECT_EQ(b.error().kind(), gpu::GpuFault::Kind::Limit);
    EXPECT_NE(b.error().chain().find(std::to_string(size) + " bytes"), std::string::npos)
        << b.error().chain();
  }
  EXPECT_EQ(zeros(8).size(), 8u) << "the client still allocates";
}

TEST_F(VulkanClientTest, ThousandDependentLaunchesRunInOrderInFewSubmits) {
  const uint32_t n = 100;
  auto counters = zeros(n * 4);
  auto k = client_.prepare(increment_kernel());
  ASSERT_TRUE(k.has_value()) << k.error().debug();
  const gpu::BufferView b = counters.whole();
  const gpu::ScalarValue count = n;
  const uint64_t submits_before = client_.stats().submits;
  for (int i = 0; i < 1000; ++i) {
    auto r = client_.launch(*k, {(n + 63) / 64, 1, 1}, {&b, 1}, {&count, 1});
    ASSERT_TRUE(r.has_value()) << r.error().debug();
  }
  EXPECT_EQ(read<uint32_t>(counters), std::vector<uint32_t>(n, 1000));
  EXPECT_LE(client_.stats().submits - submits_before, 2u);
}

TEST_F(VulkanClientTest, ReadLaterSeesTheBufferAsQueuedAndMayBeWaitedElsewhere) {
  const uint32_t n = 10;
  auto counters = upload(std::vector<uint32_t>(n, 5));
  auto first = client_.read_later(counters.whole());
  run(increment_kernel(), {1, 1, 1}, {counters.whole()}, {n});
  auto second = client_.read_later(counters.view(4, 8));
  run(increment_kernel(), {1, 1, 1}, {counters.whole()}, {n});
  // Dropped without a wait: must neither block nor disturb later work.
  { auto abandoned = client_.read_later(counters.whole()); }

  gpu::GpuResult<std::vector<std::byte>> from_thread =
      gpu::fault(GpuFault::Kind::Device, "not run");
  std::thread waiter([&] { from_thread = second.wait(); });
  auto got_first = first.wait();
  waiter.join();
  ASSERT_TRUE(got_first.has_value()) << got_first.error().debug();
  ASSERT_TRUE(from_thread.has_value()) << from_thread.error().debug();
  std::vector<uint32_t> a(n), b(2);
  std::memcpy(a.data(), got_first->data(), n * 4);
  std::memcpy(b.data(), from_thread->data(), 8);
  EXPECT_EQ(a, std::vector<uint32_t>(n, 5));
  EXPECT_EQ(b, std::vector<uint32_t>(2, 6));
  EXPECT_EQ(read<uint32_t>(counters), std::vector<uint32_t>(n, 7));
  // A future gives its bytes once.
  auto again = first.wait();
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().kind(), GpuFault::Kind::InvalidArgument);
}

TEST_F(VulkanClientTest, ReadsAndBuffersMayOutliveTheirClient) {
  const std::vector<uint32_t> values{1, 2, 3, 4};
  gpu::GpuBuffer b = upload(values);
  run(increment_kernel(), {1, 1, 1}, {b.whole()}, {4u});
  gpu::ReadFuture pending = client_.read_later(b.whole());
  gpu::ReadFuture dropped = client_.read_later(b.whole());
  client_ = gpu::GpuClient();
  opened_ = false;
  auto got = pending.wait();
  ASSERT_TRUE(got.has_value()) << got.error().debug();
  std::vector<uint32_t> words(4);
  std::memcpy(words.data(), got->data(), 16);
  EXPECT_EQ(words, (std::vector<uint32_t>{2, 3, 4, 5}));
  // `b` and `dropped` are released after the client: nothing to wait for.
}

// The fault says why in the compiler's words and names the kernel; the
// numbered source, for whoever debugs the kernel, goes to the runtime's
// observer only.
TEST_F(VulkanClientTest, KernelThatDoesNotCompileIsACompileFaultWithTheLogAndItsSourceIsObserved) {
  gpu::KernelSpec bad = increment_kernel();
  bad.name = "dt_does_not_compile";
  bad.body = "void kernel_main() {\n  counters[0] = undeclared_name + 1u;\n}\n";
  failures.take();
  auto k = client_.prepare(bad);
  ASSERT_FALSE(k.has_value());
  EXPECT_EQ(k.error().kind(), GpuFault::Kind::Compile);
  const std::string chain = k.error().chain();
  EXPECT_TRUE(chain.starts_with("compiling kernel dt_does_not_compile for Vulkan failed:\n"))
      << chain;
  EXPECT_NE(chain.find("'undeclared_name' : undeclared identifier"), std::string::npos) << chain;
  EXPECT_EQ(chain.find("kernel_main"), std::string::npos) << "the source is in the message";

  const auto seen = failures.take();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].kernel, "dt_does_not_compile");
  EXPECT_EQ(seen[0].backend, gpu::Backend::Vulkan);
  EXPECT_EQ(seen[0].reason.chain(), chain);
  EXPECT_NE(seen[0].source.find("|   counters[0] = undeclared_name + 1u;"), std::string::npos)
      << seen[0].source;
  EXPECT_TRUE(seen[0].source.starts_with("    1 | // kernel dt_does_not_compile key "))
      << seen[0].source.substr(0, 80);
}

TEST_F(VulkanClientTest, OverlappingBindingsOfOneBufferUseTheAliasedSpecialisation) {
  const uint32_t n = 300;
  const auto values = std::vector<float>(n, 1.5f);
  auto b = upload(values);
  const gpu::KernelSpec spec = grid_stride_kernel(1024);
  const uint64_t compiles = client_.stats().compiles;
  // In place: each invocation reads its element before writing it.
  run(spec, {2, 1, 1}, {b.whole(), b.whole()}, {n, 2.0f});
  EXPECT_EQ(read<float>(b), std::vector<float>(n, 4.0f));
  EXPECT_EQ(client_.stats().compiles - compiles, 2u);  // plain, then aliased
  auto aliased = gpu::generate_source(gpu::Backend::Vulkan, spec, 0b11);
  ASSERT_TRUE(aliased.has_value());
  EXPECT_EQ(aliased->find("restrict"), std::string::npos) << *aliased;
  // Disjoint views of one buffer stay on the plain specialisation.
  run(spec, {1, 1, 1}, {b.view(0, 64), b.view(128, 64)}, {16u, 1.0f});
  EXPECT_EQ(client_.stats().compiles - compiles, 2u);
}

// Clients of one device share it: no device is opened for the second, and
// its buffers bind in the first; a buffer of another device is refused.
TEST_F(VulkanClientTest, ClientsShareTheirDeviceAndRefuseAnotherDevicesBuffers) {
  const uint64_t devices = gpu::runtime_counters(gpu::Backend::Vulkan).devices;
  auto other = gpu::GpuClient::open(gpu::Backend::Vulkan, {Kind::Cpu, 0});
  ASSERT_TRUE(other.has_value()) << other.error().debug();
  EXPECT_EQ(gpu::runtime_counters(gpu::Backend::Vulkan).devices, devices);
  const std::vector<uint32_t> sevens(16, 7);
  auto shared = other->upload_bytes(std::as_bytes(std::span(sevens)));
  ASSERT_TRUE(shared.has_value());
  ASSERT_TRUE(other->wait_all().has_value());
  run(increment_kernel(), {1, 1, 1}, std::vector<gpu::BufferView>{shared->whole()}, {16u});
  EXPECT_EQ(read<uint32_t>(*shared), std::vector<uint32_t>(16, 8));

  auto impl = gpu::vulkan::open_vulkan_with({Kind::Cpu, 0}, {.force_staging = true});
  ASSERT_TRUE(impl.has_value()) << impl.error().debug();
  EXPECT_EQ(gpu::runtime_counters(gpu::Backend::Vulkan).devices, devices + 1);
  gpu::GpuClient elsewhere = gpu::client::wrap_client(std::move(*impl));
  auto foreign = elsewhere.alloc_bytes(64);
  ASSERT_TRUE(foreign.has_value());
  const std::vector<gpu::BufferView> bindings{foreign->whole()};
  const std::vector<gpu::ScalarValue> scalars{16u};
  auto r = client_.launch(increment_kernel(), {1, 1, 1}, bindings, scalars);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), GpuFault::Kind::InvalidArgument);
  auto read_back = client_.read_blocking(foreign->whole());
  ASSERT_FALSE(read_back.has_value());
  EXPECT_EQ(read_back.error().kind(), GpuFault::Kind::InvalidArgument);
}

// A client of the CPU adapter reporting a range of 256 bytes: a binding past
// it is refused while buffers are bound, and served, with the same results,
// once the client reaches them by address.
TEST_F(VulkanClientTest, BindingsPastTheRangeAreServedByAddress) {
  auto impl = gpu::vulkan::open_vulkan_with({Kind::Cpu, 0}, {.max_storage_range = 256});
  ASSERT_TRUE(impl.has_value()) << impl.error().debug();
  gpu::GpuClient capped = gpu::client::wrap_client(std::move(*impl));
  EXPECT_EQ(capped.props().max_storage_range, 256u);
  const uint32_t n = 1000;
  std::vector<float> src(n);
  for (uint32_t i = 0; i < n; ++i) src[i] = static_cast<float>(i % 37) * 0.25f;
  auto in = test::upload(capped, src);
  auto out = test::zeros(capped, n * 4);
  const std::vector<gpu::BufferView> bindings{in.whole(), out.whole()};
  const std::vector<gpu::ScalarValue> scalars{n, 0.5f};
  const gpu::KernelSpec spec = grid_stride_kernel(1024);
  auto bound = capped.launch(spec, {4, 1, 1}, bindings, scalars);
  ASSERT_FALSE(bound.has_value());
  EXPECT_EQ(bound.error().kind(), GpuFault::Kind::Limit);
  EXPECT_NE(bound.error().message().find("largest storage-buffer range of 256 bytes"),
            std::string::npos)
      << bound.error().message();

  ASSERT_TRUE(capped.reach_buffers_by_address().has_value());
  EXPECT_TRUE(capped.reaches_buffers_by_address());
  auto addressed = capped.launch(spec, {4, 1, 1}, bindings, scalars);
  ASSERT_TRUE(addressed.has_value()) << addressed.error().debug();
  EXPECT_EQ(test::read_back<float>(capped, out.whole()), grid_stride_ref(src, 0.5f));
  EXPECT_TRUE(capped.prepare(spec)->spec().buffers_by_address);
}

// A device whose texel buffers take fewer texels than its storage buffers
// take floats: a kernel's texel reads are compiled as storage buffers there,
// with the same results, and its own description keeps them as texels; a
// device that takes them reads texels.
TEST_F(VulkanClientTest, TexelReadsAreStorageReadsWhereTexelBuffersAreSmaller) {
  auto impl = gpu::vulkan::open_vulkan_with({Kind::Cpu, 0}, {.max_texel_elements = 64});
  ASSERT_TRUE(impl.has_value()) << impl.error().debug();
  gpu::GpuClient small = gpu::client::wrap_client(std::move(*impl));
  EXPECT_FALSE(small.props().texel_bindings);
  EXPECT_TRUE(client_.props().texel_bindings);
  const uint32_t n = 1000;  // past 64 texels
  std::vector<float> input(n), plain(n);
  std::vector<uint32_t> words(n);
  for (uint32_t i = 0; i < n; ++i) {
    input[i] = static_cast<float>(i % 41) * 0.5f;
    plain[i] = static_cast<float>(i % 13) * 0.25f;
  }
  std::memcpy(words.data(), input.data(), n * 4);
  const gpu::KernelSpec spec = texels_kernel();
  for (gpu::GpuClient* c : {&small, &client_}) {
    SCOPED_TRACE(c == &small ? "small texel buffers" : "the device as it is");
    auto in = test::upload(*c, input);
    auto other = test::upload(*c, plain);
    auto out = test::zeros(*c, n * 4);
    const std::vector<gpu::BufferView> bindings{in.whole(), other.whole(), out.whole()};
    const std::vector<gpu::ScalarValue> scalars{n};
    auto ran = c->launch(spec, {(n + 63) / 64, 1, 1}, bindings, scalars);
    ASSERT_TRUE(ran.has_value()) << ran.error().debug();
    EXPECT_EQ(test::read_back<float>(*c, out.whole()), texels_ref(input, plain));
    auto prepared = c->prepare(spec);
    ASSERT_TRUE(prepared.has_value()) << prepared.error().debug();
    EXPECT_EQ(prepared->spec().buffers[0].texels, c == &client_);
  }
  EXPECT_TRUE(spec.buffers[0].texels);
}

// Each address takes eight bytes of the push constants, which the device
// bounds: a kernel whose addresses and scalars exceed them is refused when
// it is prepared, naming both.
TEST_F(VulkanClientTest, AddressesAndScalarsMustFitThePushConstants) {
  gpu::KernelSpec spec;
  spec.name = "dt_many_buffers";
  spec.group = {64, 1, 1};
  const uint32_t limit = client_.props().max_push_constant_bytes;
  for (uint32_t i = 0; i < limit / 8; ++i) {
    spec.buffers.push_back({"b" + std::to_string(i), gpu::ElemType::Float, gpu::Access::ReadWrite});
  }
  spec.scalars = {{"n", gpu::ScalarType::Uint}};
  spec.body = "void kernel_main() { if (gl_GlobalInvocationID.x < n) b0[0] = 1.0; }\n";
  ASSERT_TRUE(client_.prepare(spec).has_value());
  ASSERT_TRUE(client_.reach_buffers_by_address().has_value());
  auto refused = client_.prepare(spec);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), GpuFault::Kind::Limit);
  EXPECT_EQ(refused.error().message(),
            "kernel dt_many_buffers needs " + std::to_string(limit + 4) +
                " bytes of scalar arguments and buffer addresses, the device offers " +
                std::to_string(limit));
}

}  // namespace
}  // namespace lumivex::test::vulkan
