// The CUDA client's driver calls, run against the in-process fake driver:
// device properties, buffers, launches (pointers and scalar packing), kernel
// loading, read-backs, lifetimes and error reporting.
#include "cuda/client.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "cuda/device.hpp"
#include "cuda/library.hpp"
#include "lumivex-gpu/cuda/fake_driver.hpp"
#include "support/require.hpp"

namespace lumivex::gpu {
namespace {

using fake_cuda::ptx_for;

using backend::ClientImpl;
using backend::Kernel;

// Drives the CUDA client in one process with the fake driver: a test sets the driver's shared
// state, calls the client, then checks both the returned values and what the driver recorded. The
// fixture starts from a reset state and ends by checking that contexts, streams, modules, events
// and allocations were all given back, so a test's own buffers and reads must be gone when its
// body returns. The state is global, so the tests that work without the fixture reset it
// themselves before opening or listing devices.
std::vector<std::byte> bytes_of(const std::vector<float>& v) {
  std::vector<std::byte> out(v.size() * 4);
  std::memcpy(out.data(), v.data(), out.size());
  return out;
}

// The size must be a multiple of 4, since the result holds whole floats while the copy counts
// bytes. The guard keeps memcpy away from the null pointer an empty vector may return.
std::vector<float> floats_of(const std::vector<std::byte>& b) {
  std::vector<float> out(b.size() / 4);
  if (!b.empty()) std::memcpy(out.data(), b.data(), b.size());
  return out;
}

// dst = src * scale + bias over n floats.
KernelSpec scale_spec() {
  KernelSpec s;
  s.name = "scale";
  s.group = {32, 2, 1};
  s.buffers = {{"src", ElemType::Float, Access::ReadOnly},
               {"dst", ElemType::Float, Access::WriteOnly}};
  // The order fixes the packed layout that the launch test unpicks: n at byte 0, bias at 4, scale
  // at 8, 12 bytes in all.
  s.scalars = {{"n", ScalarType::Uint}, {"bias", ScalarType::Int}, {"scale", ScalarType::Float}};
  return s;
}

class CudaClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Has to come before the client opens, because the reset throws away the counts that the
    // client's own context and stream add to.
    fake_cuda::reset();
    auto c = cuda::open_client(fake_cuda::api(), DeviceSelector{});
    ASSERT_TRUE(c.has_value()) << c.error().debug();
    client = std::move(*c);
  }
  void TearDown() override {
    // The client goes first: the counts below include the stream, events and pinned blocks it
    // holds for itself.
    client.reset();
    // Nothing the client made outlives it unless a test holds it.
    EXPECT_EQ(fake_cuda::context_depth(), 0);
    EXPECT_EQ(fake_cuda::state().streams, 0);
    EXPECT_EQ(fake_cuda::state().modules, 0);
    EXPECT_EQ(fake_cuda::state().events, 0);
    EXPECT_EQ(fake_cuda::state().host_allocs, 0);
    EXPECT_TRUE(fake_cuda::state().device_allocs.empty());
    EXPECT_EQ(fake_cuda::state().retained_contexts, 0);
  }

  GpuBuffer upload(const std::vector<float>& v) {
    // EXPECT and not ASSERT, because gtest's ASSERT macros return void and cannot be used in a
    // function with a result. A failed upload goes on with an empty buffer.
    auto b = client->upload(bytes_of(v));
    EXPECT_TRUE(b.has_value());
    return b ? GpuBuffer(*b) : GpuBuffer();
  }
  std::vector<float> read(const BufferView& view) {
    auto r = client->read(view);
    // gtest evaluates the streamed part only when the check fails, so error() is not called on a
    // result that holds a value.
    EXPECT_TRUE(r.has_value()) << r.error().debug();
    return r ? floats_of(*r) : std::vector<float>{};
  }

  std::unique_ptr<ClientImpl> client;
};

TEST_F(CudaClientTest, ReportsTheDeviceAndLeavesNoContextCurrent) {
  const DeviceProps& p = client->props();
  EXPECT_EQ(p.backend, Backend::Cuda);
  EXPECT_EQ(p.type, DeviceType::Discrete);
  EXPECT_EQ(p.name, "Fake GPU");
  // 12040 is the version number the fake's cuDriverGetVersion returns, and sm_86 the compute
  // capability, joined to the name.
  EXPECT_EQ(p.identity, "Fake GPU sm_86 driver 12040");
  EXPECT_EQ(p.storage_offset_alignment, 16u);
  EXPECT_EQ(p.max_shared_bytes, 101376u);  // opt-in limit: large kernels use dynamic shared memory
  EXPECT_EQ(p.max_storage_range, 0xffffffffu);
  // Kernels take plain pointers: no other form reaches farther.
  EXPECT_EQ(p.max_address_range, 0u);
  EXPECT_EQ(p.max_group_threads, 1024u);
  // The first axis has a different limit from the second, so a mix-up of the axes would show here.
  EXPECT_EQ(p.max_group_count[0], 2147483647u);
  EXPECT_EQ(p.max_group_count[1], 65535u);
  EXPECT_EQ(p.subgroup_size, 32u);
  EXPECT_EQ(p.subgroup_ops, kSubgroupBasic | kSubgroupShuffle | kSubgroupShuffleRelative);
  EXPECT_NE(client->kernels()->compiler().identity().find("compute_86"), std::string::npos);
  // The depth is counted per thread, so this speaks for the test's own thread: every push the
  // client made on it has been popped.
  EXPECT_EQ(fake_cuda::context_depth(), 0);
}

TEST(CudaClientOpen, SelectorsAndDeviceCounts) {
  using K = DeviceSelector::Kind;
  struct Case {
    const char* what;
    int devices;
    DeviceSelector selector;
    bool opens;
    // Compared only when the open fails, so the entry that opens leaves it at its default.
    GpuFault::Kind kind;
  };
  // Selector indices count from zero: with two devices, index 1 is the last one and index 2 is
  // already past the end.
  const Case cases[] = {
      {"discrete 1 of 2", 2, {K::Discrete, 1}, true, {}},
      {"discrete 2 of 2", 2, {K::Discrete, 2}, false, GpuFault::Kind::NoDevice},
      {"default without devices", 0, {K::Default, 0}, false, GpuFault::Kind::NoDevice},
      {"integrated", 1, {K::Integrated, 0}, false, GpuFault::Kind::Unsupported},
      {"cpu", 1, {K::Cpu, 0}, false, GpuFault::Kind::Unsupported},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fake_cuda::reset();
    fake_cuda::state().device_count = c.devices;
    auto client = cuda::open_client(fake_cuda::api(), c.selector);
    EXPECT_EQ(client.has_value(), c.opens);
    if (!client) {
      EXPECT_EQ(client.error().kind(), c.kind) << client.error().debug();
    }
    // Assigning an error destroys the client held until now, which releases its context in time
    // for the two counts below.
    client = std::unexpected(GpuFault(GpuFault::Kind::Device, "closed"));
    EXPECT_EQ(fake_cuda::state().retained_contexts, 0);
    EXPECT_EQ(fake_cuda::context_depth(), 0);
  }
}

TEST(CudaClientOpen, DevicesTheInstalledNvrtcCannotTargetAreUnsupported) {
  if (auto nvrtc = cuda::nvrtc_library(); !nvrtc) {
    LMX_MISSING("NVRTC not installed, and it decides the oldest target: " + nvrtc.error().chain());
  }
  fake_cuda::reset();
  // The fake splits this number into tens and units, so 30 is reported as major 3 and minor 0, the
  // "3.0" expected in the message.
  fake_cuda::state().compute_capability = 30;  // older than any NVRTC of the last decade targets
  auto client = cuda::open_client(fake_cuda::api(), DeviceSelector{});
  ASSERT_FALSE(client.has_value());
  EXPECT_EQ(client.error().kind(), GpuFault::Kind::Unsupported) << client.error().debug();
  EXPECT_NE(client.error().message().find("compute capability 3.0"), std::string::npos);
  // A refused open must give back whatever context it had retained by then.
  EXPECT_EQ(fake_cuda::state().retained_contexts, 0);
}

TEST(CudaDevices, ListsEveryDeviceAndNoneWithoutDevices) {
  fake_cuda::reset();
  fake_cuda::state().device_count = 2;
  auto two = cuda::list_devices(fake_cuda::api());
  ASSERT_TRUE(two.has_value()) << two.error().debug();
  ASSERT_EQ(two->size(), 2u);
  EXPECT_EQ((*two)[1].name, "Fake GPU");
  EXPECT_EQ((*two)[1].backend, Backend::Cuda);

  // Having no device is an ordinary answer here, an empty list and not an error, although
  // open_client turns the same state into a NoDevice fault. The fake's cuInit returns
  // kCudaErrorNoDevice in this state.
  fake_cuda::state().device_count = 0;
  auto none = cuda::list_devices(fake_cuda::api());
  ASSERT_TRUE(none.has_value()) << none.error().debug();
  EXPECT_TRUE(none->empty());
}

TEST_F(CudaClientTest, AllocationsAreZeroAndUploadsReadBackAtAnyOffset) {
  auto zeros = client->alloc(40);
  ASSERT_TRUE(zeros.has_value());
  // The fake fills new memory with 0xCD, so ten zero floats from 40 bytes show that the client
  // cleared them.
  EXPECT_EQ(read(GpuBuffer(*zeros).whole()), std::vector<float>(10, 0.0f));

  const int syncs = fake_cuda::state().stream_syncs;
  const GpuBuffer b = upload({1, 2, 3, 4, 5, 6, 7, 8});
  EXPECT_EQ(fake_cuda::state().stream_syncs, syncs);  // uploads do not wait for the stream
  // Offset and size are in bytes: 16 / 4 skips four floats and 12 / 4 reads three, hence 5, 6, 7.
  EXPECT_EQ(read(b.view(16, 12)), (std::vector<float>{5, 6, 7}));
  // A view of no bytes may begin exactly at the end of the buffer.
  EXPECT_TRUE(read(b.view(32, 0)).empty());

  // The fake's cuMemAlloc refuses zero bytes, so this succeeds only if the client does not pass
  // such a size on.
  auto empty = client->alloc(0);
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ((*empty)->size(), 0u);
}

TEST_F(CudaClientTest, LaunchPassesViewPointersAndPackedScalars) {
  const KernelSpec spec = scale_spec();
  auto kernel = client->kernels()->load(spec, ptx_for("scale"));
  ASSERT_TRUE(kernel.has_value()) << kernel.error().debug();

  const GpuBuffer src = upload({1, 2, 3, 4, 5, 6, 7, 8});
  auto dst_alloc = client->alloc(32);
  ASSERT_TRUE(dst_alloc.has_value());
  const GpuBuffer dst(*dst_alloc);

  // The fake copies this many bytes from each launch parameter: two 8-byte pointers and one
  // 12-byte block of scalars. It has no other way to learn the sizes, so they must be set before
  // the launch.
  fake_cuda::state().param_sizes = {8, 8, 12};
  // Runs inside the fake's cuLaunchKernel. Device pointers there are host addresses, which is why
  // the kernel's work can be done by following them directly.
  fake_cuda::state().on_launch = [](const fake_cuda::Launch& l) {
    float *in, *out;
    uint32_t n;
    int32_t bias;
    float scale;
    std::memcpy(&in, l.params[0].data(), 8);
    std::memcpy(&out, l.params[1].data(), 8);
    std::memcpy(&n, l.params[2].data(), 4);
    std::memcpy(&bias, l.params[2].data() + 4, 4);
    std::memcpy(&scale, l.params[2].data() + 8, 4);
    for (uint32_t i = 0; i < n; ++i) out[i] = in[i] * scale + static_cast<float>(bias);
  };
  // In floats, the source view covers elements 4 to 7, which hold 5 to 8, and the destination view
  // elements 2 to 5.
  const BufferView views[] = {src.view(16, 16), dst.view(8, 16)};
  const ScalarValue scalars[] = {uint32_t{4}, int32_t{-1}, 0.5f};
  ASSERT_TRUE(client->launch(**kernel, LaunchGrid{3, 2, 1}, views, scalars).has_value());

  const fake_cuda::Launch& l = fake_cuda::state().launches.at(0);
  EXPECT_EQ(l.function, "scale");
  EXPECT_EQ((std::vector<unsigned>{l.grid[0], l.grid[1], l.grid[2]}),
            (std::vector<unsigned>{3, 2, 1}));
  EXPECT_EQ((std::vector<unsigned>{l.block[0], l.block[1], l.block[2]}),
            (std::vector<unsigned>{32, 2, 1}));
  EXPECT_EQ(l.shared_bytes, 0u);
  // Each value is in * 0.5 - 1: 5 gives 1.5, 6 gives 2, 7 gives 2.5 and 8 gives 3. The zeros on
  // both sides show that nothing outside the destination view was written.
  EXPECT_EQ(read(dst.whole()), (std::vector<float>{0, 0, 1.5f, 2, 2.5f, 3, 0, 0}));
  // An upload, an allocation and a read went through the client as well, but the count stays at
  // the single launch.
  EXPECT_EQ(client->submits(), 1u);
}

TEST_F(CudaClientTest, QueuedWorkKeepsItsBuffersUntilItsMarkSignals) {
  auto kernel = client->kernels()->load(scale_spec(), ptx_for("scale"));
  ASSERT_TRUE(kernel.has_value());
  {
    const GpuBuffer a = upload({1, 2});
    const GpuBuffer b = upload({3, 4});
    const BufferView views[] = {a.whole(), b.whole()};
    const ScalarValue scalars[] = {uint32_t{2}, int32_t{0}, 1.0f};
    ASSERT_TRUE(client->launch(**kernel, {}, views, scalars).has_value());
  }
  upload({5, 6});  // dropped at once, its copy still queued
  // The handles are gone but the launch and the copy may still be running.
  EXPECT_EQ(fake_cuda::state().device_allocs.size(), 3u);
  // The wait polls the recorded events until they signal, and only then may the three allocations
  // be freed.
  ASSERT_TRUE(client->wait_all().has_value());
  EXPECT_TRUE(fake_cuda::state().device_allocs.empty());
}

TEST_F(CudaClientTest, LoadChecksTheBlobAndTheLimits) {
  struct Case {
    const char* what;
    std::vector<std::byte> blob;
    GroupDims group;
    GpuFault::Kind kind;
  };
  // The last group has only 128 threads in all, well under the limit of 1024, so it is the depth
  // alone that gets it refused.
  const Case cases[] = {
      {"PTX of another kernel", ptx_for("other"), {32, 2, 1}, GpuFault::Kind::Compile},
      {"not PTX", std::vector<std::byte>(16, std::byte{0x7f}), {32, 2, 1}, GpuFault::Kind::Compile},
      {"workgroup depth beyond 64", ptx_for("scale"), {1, 1, 128}, GpuFault::Kind::Limit},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    KernelSpec spec = scale_spec();
    spec.group = c.group;
    auto kernel = client->kernels()->load(spec, c.blob);
    ASSERT_FALSE(kernel.has_value());
    EXPECT_EQ(kernel.error().kind(), c.kind) << kernel.error().debug();
    // At whatever stage a load is refused, it must leave no module behind.
    EXPECT_EQ(fake_cuda::state().modules, 0);
  }
}

TEST_F(CudaClientTest, LargeSharedMemoryIsOptedInAndSizedPerLaunch) {
  KernelSpec spec = scale_spec();
  spec.shared = {{"tile", ElemType::Vec4, 3500}};  // 56000 bytes
  auto kernel = client->kernels()->load(spec, ptx_for("scale"));
  ASSERT_TRUE(kernel.has_value()) << kernel.error().debug();
  // 3500 elements of 16 bytes make 56000, above the 49152 bytes of the static limit and below the
  // opt-in limit of 101376. The load sets this per function; the launch then has to pass the size
  // again.
  EXPECT_EQ(fake_cuda::state().dynamic_shared_set["scale"], 56000);
  const GpuBuffer a = upload({1});
  const BufferView views[] = {a.whole(), a.whole()};
  const ScalarValue scalars[] = {uint32_t{0}, int32_t{0}, 1.0f};
  ASSERT_TRUE(client->launch(**kernel, {}, views, scalars).has_value());
  EXPECT_EQ(fake_cuda::state().launches.at(0).shared_bytes, 56000u);
  ASSERT_TRUE(client->wait_all().has_value());
}

TEST_F(CudaClientTest, ReadLaterDeliversAndDroppedReadsNeverWait) {
  const GpuBuffer b = upload({1, 2, 3, 4});
  ASSERT_TRUE(client->wait_all().has_value());  // the upload's block is free again
  // The block stays allocated after the upload is done, ready for the next transfer; the read
  // below takes it, so the count does not move.
  EXPECT_EQ(fake_cuda::state().host_allocs, 1);
  auto first = client->read_later(b.view(4, 8));
  auto r = first->wait();
  ASSERT_TRUE(r.has_value()) << r.error().debug();
  EXPECT_EQ(floats_of(*r), (std::vector<float>{2, 3}));
  EXPECT_FALSE(first->wait().has_value());  // once only
  EXPECT_EQ(fake_cuda::state().host_allocs, 1);

  // The pinned block is reused, not freed and allocated again.
  auto dropped = client->read_later(b.view(0, 8));
  EXPECT_EQ(fake_cuda::state().host_allocs, 1);
  const int syncs = fake_cuda::state().stream_syncs;
  dropped->abandon();
  dropped.reset();
  EXPECT_EQ(fake_cuda::state().stream_syncs, syncs);  // dropping did not wait
  // Its copy has not finished, so its block is neither freed nor handed out.
  EXPECT_EQ(fake_cuda::state().host_allocs, 1);
  auto next = client->read_later(b.view(0, 8));
  // The dropped read still occupies the first block, so this read needs a second one.
  EXPECT_EQ(fake_cuda::state().host_allocs, 2);
  ASSERT_TRUE(client->wait_all().has_value());
  EXPECT_EQ(fake_cuda::state().stream_syncs, syncs) << "waits poll events, they never block";
  // The wait has finished the dropped read's copy, so its block can serve this read while next,
  // not yet collected, keeps the other.
  auto after_sync = client->read_later(b.view(0, 8));
  EXPECT_EQ(fake_cuda::state().host_allocs, 2);
  ASSERT_TRUE(next->wait().has_value());
  ASSERT_TRUE(after_sync->wait().has_value());
}

TEST_F(CudaClientTest, BuffersAndReadsMayOutliveTheClient) {
  const GpuBuffer b = upload({1, 2});
  auto pending = client->read_later(b.whole());
  client.reset();
  EXPECT_EQ(fake_cuda::state().retained_contexts, 1);  // held by the buffer and the read
  // The read completes without the client. It and the buffer go at the end of the body, which
  // brings the retained contexts to zero before TearDown checks them.
  auto r = pending->wait();
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(floats_of(*r), (std::vector<float>{1, 2}));
}

TEST_F(CudaClientTest, DriverFailuresNameTheCallAndTheError) {
  struct Case {
    const char* call;
    cuda::CUresult result;
    GpuFault::Kind kind;
    const char* error_name;
  };
  const Case cases[] = {
      {"cuMemAlloc", 2, GpuFault::Kind::OutOfMemory, "CUDA_ERROR_OUT_OF_MEMORY"},
      {"cuLaunchKernel", 700, GpuFault::Kind::Device, "CUDA_ERROR_ILLEGAL_ADDRESS"},
      {"cuEventQuery", 700, GpuFault::Kind::Device, "CUDA_ERROR_ILLEGAL_ADDRESS"},
      {"cuEventRecord", 1, GpuFault::Kind::Device, "CUDA_ERROR_INVALID_VALUE"},
  };
  auto kernel = client->kernels()->load(scale_spec(), ptx_for("scale"));
  ASSERT_TRUE(kernel.has_value());
  const GpuBuffer b = upload({1, 2});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    // The failure is armed for one call only: the fake clears the name when it matches, so later
    // calls in the same case succeed.
    fake_cuda::state().fail_call = c.call;
    fake_cuda::state().fail_result = c.result;
    const BufferView views[] = {b.whole(), b.whole()};
    const ScalarValue scalars[] = {uint32_t{0}, int32_t{0}, 1.0f};
    // This starting fault names no call, so a case in which nothing failed is still caught by the
    // check of the chain, even where the expected kind is Device.
    GpuFault f(GpuFault::Kind::Device, "no failure");
    // Each case runs all four steps, since the failing call may sit in a different one each time;
    // the last error seen is the one checked.
    if (auto a = client->alloc(8); !a) f = a.error();
    if (auto l = client->launch(**kernel, {}, views, scalars); !l) f = l.error();
    // read_later hands back a read in any case, and a failure comes out of its wait.
    if (auto r = client->read_later(b.whole())->wait(); !r) f = r.error();
    if (auto w = client->wait_all(); !w) f = w.error();
    EXPECT_EQ(f.kind(), c.kind) << f.debug();
    EXPECT_NE(f.chain().find(std::string(c.call) + " failed: " + c.error_name), std::string::npos)
        << f.chain();
    // The error paths must pop the context they pushed, just like the successful ones.
    EXPECT_EQ(fake_cuda::context_depth(), 0);
  }
  // With no failure armed any more, the same client must still be able to finish its queued work.
  ASSERT_TRUE(client->wait_all().has_value());
}

}  // namespace
}  // namespace lumivex::gpu
