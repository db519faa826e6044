// The Vulkan back end below the client: the staging and descriptor-pool paths
// a discrete GPU takes, batches that fill up, blobs that must not load,
// device selection and the driver-call check.
#include "backend/backend.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "lumivex-gpu/codegen/dialect_kernels.hpp"
#include "lumivex-gpu/vulkan/vulkan_fixture.hpp"
#include "lumivex/gpu/vulkan_debug.hpp"
#include "vulkan/check.hpp"
#include "vulkan/client.hpp"
#include "vulkan/device.hpp"
#include "vulkan/pipeline.hpp"
#include "vulkan/registry.hpp"

namespace lumivex::test::vulkan {
namespace {

using namespace codegen::dialect;
using gpu::GpuFault;
using gpu::vulkan::VulkanOptions;

// The span points into the vector's own storage, so the vector must outlive every use of it. A
// temporary is fine only within the same full expression.
std::span<const std::byte> bytes_of(const std::vector<uint32_t>& v) {
  return std::as_bytes(std::span(v));
}

// A back-end client with explicit options, checked for validation silence.
class BackendTest : public ::testing::Test {
 protected:
  // Returning from here ends only this helper, not the test. When no client could be opened impl_
  // stays null, so each test checks it right after the call and returns.
  void open(const VulkanOptions& options) {
    enable_validation();
    auto impl = gpu::vulkan::open_vulkan_with({gpu::DeviceSelector::Kind::Cpu, 0}, options);
    if (!impl) {
      const auto kind = impl.error().kind();
      // Only an absent driver or device counts as a gap in the machine. Any other fault while
      // opening is a test failure.
      if (kind == GpuFault::Kind::DriverMissing || kind == GpuFault::Kind::NoDevice) {
        LMX_MISSING("no Vulkan CPU device: " + impl.error().debug());
        return;
      }
      FAIL() << impl.error().debug();
    }
    impl_ = std::move(*impl);
    ASSERT_EQ(impl_->props().type, gpu::DeviceType::Cpu);
  }
  void SetUp() override { before_ = gpu::vulkan_debug::validation_message_count(); }
  // The kernels go before the client that loaded them, and the count is compared last, so messages
  // raised while either is being destroyed are caught too.
  void TearDown() override {
    kernels_.clear();
    impl_.reset();
    EXPECT_EQ(gpu::vulkan_debug::validation_message_count(), before_) << validation_report(before_);
  }

  // Takes the spec through generate, compile and load by hand, without the client's prepare step.
  // The returned pointer is owned by kernels_. It stays valid as that vector grows, because the
  // vector holds unique_ptrs, and dies when kernels_ is cleared.
  gpu::backend::Kernel* kernel(const gpu::KernelSpec& spec) {
    const auto& compiler = impl_->kernels()->compiler();
    auto source = compiler.generate(spec, 0, spec.key());
    EXPECT_TRUE(source.has_value());
    auto blob = compiler.compile(spec, *source);
    EXPECT_TRUE(blob.has_value()) << blob.error().chain();
    auto k = impl_->kernels()->load(spec, *blob);
    EXPECT_TRUE(k.has_value()) << k.error().chain();
    (*k)->spec = spec;
    kernels_.push_back(std::move(*k));
    return kernels_.back().get();
  }

  // The local GpuBuffer is gone once this returns; callers carry on with the view alone.
  gpu::BufferView upload(const std::vector<uint32_t>& v) {
    auto b = impl_->upload(bytes_of(v));
    EXPECT_TRUE(b.has_value()) << b.error().debug();
    gpu::GpuBuffer buffer(*b);
    return buffer.whole();
  }

  // A failed result is recorded and becomes an empty vector, so the caller's comparison fails
  // without touching missing data. Bytes past the last whole word are dropped: 162 bytes give 40
  // words.
  std::vector<uint32_t> words(const gpu::GpuResult<std::vector<std::byte>>& r) {
    EXPECT_TRUE(r.has_value()) << r.error().debug();
    std::vector<uint32_t> out(r ? r->size() / 4 : 0);
    if (r) std::memcpy(out.data(), r->data(), out.size() * 4);
    return out;
  }

  std::unique_ptr<gpu::backend::ClientImpl> impl_;
  std::vector<std::unique_ptr<gpu::backend::Kernel>> kernels_;
  uint64_t before_ = 0;
};

TEST_F(BackendTest, StagingPoolAndSmallBatchPathsGiveTheSameResults) {
  struct Case {
    const char* name;
    VulkanOptions options;
  };
  // Each path is forced alone first, so a failure points at one option, and then all are combined.
  // The designated initialisers must follow the order in which VulkanOptions declares its fields.
  const Case cases[] = {
      {"defaults", {}},
      {"staging", {.force_staging = true}},
      {"descriptor pool", {.force_descriptor_pool = true}},
      {"staging, pool, batches of 3",
       {.force_descriptor_pool = true, .force_staging = true, .max_batch_launches = 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    open(c.options);
    if (!impl_) return;
    // 40 elements fit in the single workgroup that the launches below dispatch.
    const uint32_t n = 40;
    auto* inc = kernel(increment_kernel());
    std::vector<uint32_t> start(n);
    for (uint32_t i = 0; i < n; ++i) start[i] = i * 3;
    const gpu::BufferView counters = upload(start);
    // 40 * 4 + 2 = 162 bytes, deliberately not a whole number of words. The two bytes past the
    // last counter are checked at the end.
    auto zeroed = impl_->alloc(n * 4 + 2);
    ASSERT_TRUE(zeroed.has_value());
    const gpu::BufferView zero_view = gpu::GpuBuffer(*zeroed).whole();
    const gpu::ScalarValue count = n;
    // A kernel that reads a buffer as texels takes a view of it at every
    // launch, through the pool's sets too.
    auto* texels = kernel(texels_kernel());
    std::vector<float> input(n), plain(n);
    for (uint32_t i = 0; i < n; ++i) {
      input[i] = static_cast<float>(i) * 0.75f;
      plain[i] = static_cast<float>(n - i) * 0.5f;
    }
    const auto floats = [&](const std::vector<float>& v) {
      std::vector<uint32_t> w(v.size());
      std::memcpy(w.data(), v.data(), v.size() * 4);
      return upload(w);
    };
    // The order is the kernel's binding order: the two inputs, then the output, which starts at
    // zero.
    const gpu::BufferView texel_views[3] = {floats(input), floats(plain),
                                            upload(std::vector<uint32_t>(n, 0))};
    // More launches than a descriptor pool holds sets, and than a batch.
    for (int i = 0; i < 300; ++i) {
      // Each round adds one to both counter buffers, so a lost, repeated or unordered launch shows
      // up in the totals. 300 rounds of three launches make 900, about 300 batches when a batch
      // holds three.
      ASSERT_TRUE(impl_->launch(*inc, {1, 1, 1}, {&counters, 1}, {&count, 1}).has_value());
      ASSERT_TRUE(impl_->launch(*inc, {1, 1, 1}, {&zero_view, 1}, {&count, 1}).has_value());
      ASSERT_TRUE(impl_->launch(*texels, {1, 1, 1}, texel_views, {&count, 1}).has_value());
    }
    {
      // The expected output is a single application of the reference, although the kernel ran 300
      // times: each run overwrites the output and does not add to it. The floats are compared as
      // raw words, so the match must be bit for bit.
      const std::vector<float> want = texels_ref(input, plain);
      std::vector<uint32_t> want_words(n);
      std::memcpy(want_words.data(), want.data(), n * 4);
      EXPECT_EQ(words(impl_->read(texel_views[2])), want_words);
    }
    // Queued after 300 increments and before one more, this read must show the buffer as it stood
    // in between. Element 5 starts at 15, so the future gives 315 and the later blocking read
    // gives 316.
    auto later = impl_->read_later(counters);
    ASSERT_TRUE(impl_->launch(*inc, {1, 1, 1}, {&counters, 1}, {&count, 1}).has_value());
    std::vector<uint32_t> want(n);
    for (uint32_t i = 0; i < n; ++i) want[i] = i * 3 + 300;
    EXPECT_EQ(words(later->wait()), want);
    for (auto& w : want) ++w;
    EXPECT_EQ(words(impl_->read(counters)), want);
    // Read without words(), which would cut off the two tail bytes that are checked here.
    auto z = impl_->read(zero_view);
    ASSERT_TRUE(z.has_value());
    ASSERT_EQ(z->size(), n * 4 + 2);
    std::vector<uint32_t> got_z(n);
    std::memcpy(got_z.data(), z->data(), n * 4);
    EXPECT_EQ(got_z, std::vector<uint32_t>(n, 300));
    EXPECT_EQ((*z)[n * 4], std::byte{0});
    EXPECT_EQ((*z)[n * 4 + 1], std::byte{0});
    // About 900 launches at three to a batch need some 300 submits. The bound of 200 leaves room,
    // yet would still fail if the batch limit were ignored.
    if (c.options.max_batch_launches == 3) {
      EXPECT_GE(impl_->submits(), 200u);
    }
    // The loop opens a new client each time, so the old one is drained and its kernels are dropped
    // before it is released. The validation baseline was taken once in SetUp and therefore covers
    // all four cases.
    ASSERT_TRUE(impl_->wait_all().has_value());
    kernels_.clear();
    impl_.reset();
  }
}

TEST_F(BackendTest, BlobsThatAreNotSpirvAreRefusedBeforeTheDriver) {
  open({});
  if (!impl_) return;
  const gpu::KernelSpec spec = increment_kernel();
  const auto& compiler = impl_->kernels()->compiler();
  // Every bad blob below is derived from this one, which is known to compile, so each case differs
  // from a loadable blob by one kind of damage.
  auto blob = compiler.compile(spec, *compiler.generate(spec, 0, spec.key()));
  ASSERT_TRUE(blob.has_value());
  std::vector<uint32_t> good(blob->size() / 4);
  std::memcpy(good.data(), blob->data(), blob->size());

  std::vector<uint32_t> wrong_magic = good;
  // The first word of a SPIR-V module is its magic number.
  wrong_magic[0] = 0x12345678;
  std::vector<uint32_t> truncated(good.begin(), good.begin() + good.size() / 2);
  // A SPIR-V header is five words long, so this module has a complete header and no instructions.
  std::vector<uint32_t> header_only(good.begin(), good.begin() + 5);
  std::vector<uint32_t> runaway = good;
  // Word 5 is the first instruction. Its high 16 bits hold the length in words and its low 16 the
  // opcode, so the opcode is kept while the length becomes 65535.
  runaway[5] = (0xFFFFu << 16) | (runaway[5] & 0xFFFF);  // claims to run far past the end
  struct Case {
    const char* name;
    std::vector<std::byte> bytes;
  };
  auto as_vec = [](const std::vector<uint32_t>& w) {
    auto s = std::as_bytes(std::span(w));
    return std::vector<std::byte>(s.begin(), s.end());
  };
  // One byte short of the good blob, so the size is no longer a multiple of four.
  std::vector<std::byte> odd = as_vec(good);
  odd.pop_back();
  const Case cases[] = {{"empty", {}},
                        {"odd size", odd},
                        {"wrong magic", as_vec(wrong_magic)},
                        {"truncated", as_vec(truncated)},
                        {"header only", as_vec(header_only)},
                        {"runaway instruction", as_vec(runaway)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto k = impl_->kernels()->load(spec, c.bytes);
    ASSERT_FALSE(k.has_value());
    EXPECT_EQ(k.error().kind(), GpuFault::Kind::Compile);
    // The text must mention SPIR-V, because the fault kind alone could come from some other
    // compile failure.
    EXPECT_NE(k.error().chain().find("SPIR-V"), std::string::npos) << k.error().chain();
  }
  // The untouched blob still loads with the same spec, which shows that the refusals above come
  // from the damage and not from the setup.
  EXPECT_TRUE(impl_->kernels()->load(spec, *blob).has_value());
}

TEST_F(BackendTest, WorkgroupBeyondAnAxisLimitIsALimitFault) {
  open({});
  if (!impl_) return;
  gpu::KernelSpec spec = increment_kernel();
  const auto& compiler = impl_->kernels()->compiler();
  auto blob = compiler.compile(spec, *compiler.generate(spec, 0, spec.key()));
  ASSERT_TRUE(blob.has_value());
  // A good blob: only the workgroup shape the description declares is out of range.
  spec.group = {1, 1, 1u << 20};
  // The shape is changed only after compiling, so the fault has to come from load checking the
  // spec. With x and y at 1 and z at 1048576, z is the only axis that can be named.
  auto k = impl_->kernels()->load(spec, *blob);
  ASSERT_FALSE(k.has_value());
  EXPECT_EQ(k.error().kind(), GpuFault::Kind::Limit);
  EXPECT_NE(k.error().message().find("along axis z"), std::string::npos) << k.error().message();
}

TEST(VulkanSelection, DefaultPrefersDiscreteThenIntegratedThenVirtualThenCpu) {
  using gpu::DeviceSelector;
  using gpu::DeviceType;
  using K = DeviceSelector::Kind;
  // Only the type is filled in, so selection is tested on type and list position alone, with no
  // driver involved.
  auto devices = [](std::initializer_list<DeviceType> types) {
    std::vector<gpu::vulkan::PhysicalDevice> out;
    for (DeviceType t : types) {
      gpu::vulkan::PhysicalDevice d;
      d.props.type = t;
      out.push_back(d);
    }
    return out;
  };
  struct Case {
    std::vector<gpu::vulkan::PhysicalDevice> devices;
    DeviceSelector selector;
    int want;  // index, or -1 for NoDevice
  };
  // A selector's index counts devices of its own kind, while the result is a position in the whole
  // list: in discrete, CPU, discrete, the selector {Discrete, 1} gives 2. Ties in the default
  // choice go to the first, and a list holding only Other yields no device.
  const Case cases[] = {
      {devices({DeviceType::Cpu, DeviceType::Integrated, DeviceType::Discrete}), {}, 2},
      {devices({DeviceType::Cpu, DeviceType::Virtual, DeviceType::Integrated}), {}, 2},
      {devices({DeviceType::Cpu, DeviceType::Virtual}), {}, 1},
      {devices({DeviceType::Other, DeviceType::Cpu, DeviceType::Cpu}), {}, 1},
      {devices({DeviceType::Other}), {}, -1},
      {devices({}), {}, -1},
      {devices({DeviceType::Discrete, DeviceType::Cpu, DeviceType::Discrete}), {K::Discrete, 1}, 2},
      {devices({DeviceType::Discrete, DeviceType::Cpu, DeviceType::Discrete}),
       {K::Discrete, 2},
       -1},
      {devices({DeviceType::Integrated, DeviceType::Cpu}), {K::Cpu, 0}, 1},
      {devices({DeviceType::Integrated, DeviceType::Cpu}), {K::Cpu, 1}, -1},
      {devices({DeviceType::Cpu}), {K::Integrated, 0}, -1},
      {devices({DeviceType::Virtual, DeviceType::Virtual}), {K::Virtual, 1}, 1},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(::testing::Message() << "case " << i);
    auto got = gpu::vulkan::select_device(cases[i].devices, cases[i].selector);
    if (cases[i].want < 0) {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().kind(), GpuFault::Kind::NoDevice);
      EXPECT_NE(got.error().message().find(gpu::to_string(cases[i].selector)), std::string::npos)
          << got.error().message();
    } else {
      ASSERT_TRUE(got.has_value()) << got.error().message();
      EXPECT_EQ(*got, static_cast<size_t>(cases[i].want));
    }
  }
  // Pins the whole message, including the number of devices of the requested kind, which tells the
  // user which indices would have worked.
  auto none = gpu::vulkan::select_device(devices({DeviceType::Discrete, DeviceType::Discrete}),
                                         {K::Discrete, 4});
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().message(),
            "no Vulkan device for \"discrete:4\": 2 discrete devices found");
}

TEST(VulkanCheck, FailedCallsNameTheCallAndTheResult) {
  struct Case {
    VkResult result;
    GpuFault::Kind kind;
    const char* message;
  };
  // The last code is not a value Vulkan defines. It must still give a Device fault, with the raw
  // number in place of a name.
  const Case cases[] = {
      {VK_ERROR_DEVICE_LOST, GpuFault::Kind::Device, "vkQueueSubmit failed: VK_ERROR_DEVICE_LOST"},
      {VK_ERROR_OUT_OF_DEVICE_MEMORY, GpuFault::Kind::OutOfMemory,
       "vkQueueSubmit failed: VK_ERROR_OUT_OF_DEVICE_MEMORY"},
      {VK_ERROR_INCOMPATIBLE_DRIVER, GpuFault::Kind::DriverMissing,
       "vkQueueSubmit failed: VK_ERROR_INCOMPATIBLE_DRIVER"},
      {static_cast<VkResult>(-12345), GpuFault::Kind::Device,
       "vkQueueSubmit failed: VkResult(-12345)"},
  };
  for (const Case& c : cases) {
    auto r = gpu::vulkan::check(c.result, "vkQueueSubmit");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), c.kind);
    EXPECT_EQ(r.error().message(), c.message);
  }
  EXPECT_TRUE(gpu::vulkan::check(VK_SUCCESS, "vkQueueSubmit").has_value());
  // VK_INCOMPLETE is a positive status code, not an error, so check lets it through.
  EXPECT_TRUE(gpu::vulkan::check(VK_INCOMPLETE, "vkEnumeratePhysicalDevices").has_value());
}

}  // namespace
}  // namespace lumivex::test::vulkan

namespace lumivex::test::vulkan {
namespace {

// The tests trust a silent validation layer; this proves it is listening.
TEST(VulkanValidation, TheLayerReportsMisuseIntoTheRecord) {
  enable_validation();
  auto device = gpu::vulkan::shared_device({gpu::DeviceSelector::Kind::Cpu, 0}, {});
  if (!device) LMX_MISSING("no Vulkan CPU device: " + device.error().debug());
  const auto core = &(*device)->core();
  const uint64_t before = gpu::vulkan_debug::validation_message_count();
  // A buffer of size zero is invalid usage; the driver itself tolerates it.
  VkBufferCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
  info.size = 0;
  info.usage = VK_BUFFER_USAGE_STORAGE_BUFFER_BIT;
  VkBuffer buffer = VK_NULL_HANDLE;
  const auto& f = (*core)->fns;
  // The call goes straight through the device's function table, so no back-end check can stop the
  // bad size first. The buffer is destroyed only if one was created; the message is expected
  // either way.
  if (f.vkCreateBuffer((*core)->dev(), &info, nullptr, &buffer) == VK_SUCCESS) {
    f.vkDestroyBuffer((*core)->dev(), buffer, nullptr);
  }
  EXPECT_GT(gpu::vulkan_debug::validation_message_count(), before);
  const auto messages = gpu::vulkan_debug::validation_messages();
  ASSERT_FALSE(messages.empty());
  EXPECT_NE(messages.back().find("VkBufferCreateInfo"), std::string::npos) << messages.back();
  // Removes the message provoked on purpose. BackendTest takes its baseline afresh in each SetUp,
  // so resetting the count here does not upset its comparisons.
  gpu::vulkan_debug::clear_validation_messages();
  EXPECT_EQ(gpu::vulkan_debug::validation_message_count(), 0u);
}

}  // namespace
}  // namespace lumivex::test::vulkan
