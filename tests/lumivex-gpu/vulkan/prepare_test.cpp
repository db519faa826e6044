// Preparing kernels several at a time and in the background, on the Vulkan
// device: results in order, one compile per key, the first failure in order,
// and a background handle that outlives its client.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "lumivex-gpu/vulkan/vulkan_fixture.hpp"

namespace lumivex::test::vulkan {
namespace {

// data[i] = data[i] * FACTOR + OFFSET over n floats.
gpu::KernelSpec affine(float factor, float offset) {
  gpu::KernelSpec s;
  s.name = "prep_affine";
  s.group = {64, 1, 1};
  s.buffers = {{"data", gpu::ElemType::Float, gpu::Access::ReadWrite}};
  s.scalars = {{"n", gpu::ScalarType::Uint}};
  s.consts = {{"FACTOR", factor}, {"OFFSET", offset}};
  s.body = R"(
void kernel_main() {
  uint i = gl_GlobalInvocationID.x;
  if (i < n) data[i] = data[i] * FACTOR + OFFSET;
}
)";
  return s;
}

gpu::KernelSpec broken(const char* name, const char* body) {
  gpu::KernelSpec s = affine(1.0f, 0.0f);
  s.name = name;
  s.body = body;
  return s;
}

// Runs each of the affine kernels in turn over three floats: the result is
// every kernel's map applied in order.
void expect_each_runs(gpu::GpuClient& client, const std::vector<gpu::PreparedKernel>& kernels) {
  std::vector<float> expected = {1.0f, -2.0f, 0.25f};
  gpu::GpuBuffer data = test::upload(client, expected);
  const gpu::BufferView views[] = {data.whole()};
  const gpu::ScalarValue scalars[] = {uint32_t{3}};
  for (const gpu::PreparedKernel& k : kernels) {
    ASSERT_TRUE(client.launch(k, {1, 1, 1}, views, scalars).has_value());
    const auto& c = k.spec().consts;
    for (float& v : expected) v = v * std::get<float>(c[0].value) + std::get<float>(c[1].value);
  }
  EXPECT_EQ(test::read_back<float>(client, data), expected);
}

using PrepareTest = VulkanTest;

TEST_F(PrepareTest, AllInOrderOneCompilePerKeyAndNoneTheSecondTime) {
  const std::vector<gpu::KernelSpec> specs = {affine(2.0f, 1.0f), affine(3.0f, 0.0f),
                                              affine(2.0f, 1.0f), affine(0.5f, -1.0f),
                                              affine(-1.0f, 4.0f)};
  auto prepared = client_.prepare_all(specs);
  ASSERT_TRUE(prepared.has_value()) << prepared.error().debug();
  ASSERT_EQ(prepared->size(), specs.size());
  EXPECT_EQ(client_.stats().compiles, 4u);
  EXPECT_EQ((*prepared)[0].get(), (*prepared)[2].get()) << "one kernel per key";

  std::vector<float> expected = {1.0f, -2.0f, 0.25f};
  auto data = upload(expected);
  const gpu::BufferView views[] = {data.whole()};
  const gpu::ScalarValue scalars[] = {uint32_t{3}};
  for (size_t i = 0; i < specs.size(); ++i) {
    EXPECT_EQ((*prepared)[i].key(), specs[i].key()) << i;
    ASSERT_TRUE(client_.launch((*prepared)[i], {1, 1, 1}, views, scalars).has_value());
    const auto& c = specs[i].consts;
    for (float& v : expected) v = v * std::get<float>(c[0].value) + std::get<float>(c[1].value);
  }
  EXPECT_EQ(read<float>(data), expected);

  auto again = client_.prepare_all(specs);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(client_.stats().compiles, 4u);
  EXPECT_EQ((*again)[3].get(), (*prepared)[3].get());
  EXPECT_TRUE(client_.prepare_all({}).has_value());
}

TEST_F(PrepareTest, AllReturnsTheFirstFailureInOrder) {
  const std::vector<gpu::KernelSpec> specs = {
      affine(5.0f, 5.0f), broken("prep_first_bad", "void kernel_main() { nonsense_a(); }"),
      broken("prep_second_bad", "void kernel_main() { nonsense_b(); }"), affine(6.0f, 6.0f)};
  auto prepared = client_.prepare_all(specs);
  ASSERT_FALSE(prepared.has_value());
  EXPECT_EQ(prepared.error().kind(), gpu::GpuFault::Kind::Compile);
  EXPECT_NE(prepared.error().chain().find("prep_first_bad"), std::string::npos)
      << prepared.error().chain();
  // The good ones were built meanwhile and stay built.
  const uint64_t compiles = client_.stats().compiles;
  ASSERT_TRUE(client_.prepare(specs[3]).has_value());
  EXPECT_EQ(client_.stats().compiles, compiles);

  // A limit is refused before anything compiles.
  gpu::KernelSpec huge = affine(1.0f, 2.0f);
  huge.shared = {{"tile", gpu::ElemType::Vec4, 1u << 20}};
  auto refused = client_.prepare_all(std::vector<gpu::KernelSpec>{affine(7.0f, 7.0f), huge});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), gpu::GpuFault::Kind::Limit);
}

TEST_F(PrepareTest, BackgroundKernelServesTheForegroundAndRuns) {
  const gpu::KernelSpec spec = affine(4.0f, 0.5f);
  gpu::BackgroundKernel background = client_.prepare_background(spec);
  ASSERT_TRUE(background.valid());
  // The client stays usable while it compiles, and a foreground request of
  // the same key waits for the background compile instead of compiling again.
  auto other = client_.prepare(affine(9.0f, 0.0f));
  ASSERT_TRUE(other.has_value());
  auto same = client_.prepare(spec);
  ASSERT_TRUE(same.has_value()) << same.error().debug();
  EXPECT_EQ(client_.stats().compiles, 2u);
  // Bounded: a compile on a loaded machine takes seconds, never minutes.
  const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(5);
  while (!background.ready() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_TRUE(background.ready()) << "the background compile did not end within 5 minutes";
  auto taken = background.take();
  ASSERT_TRUE(taken.has_value()) << taken.error().debug();
  EXPECT_EQ(taken->get(), same->get());
  EXPECT_FALSE(background.take().has_value()) << "taken once";

  auto data = upload(std::vector<float>{1.0f, 2.0f});
  const gpu::BufferView views[] = {data.whole()};
  const gpu::ScalarValue scalars[] = {uint32_t{2}};
  ASSERT_TRUE(client_.launch(*taken, {1, 1, 1}, views, scalars).has_value());
  EXPECT_EQ(read<float>(data), (std::vector<float>{4.5f, 8.5f}));

  auto bad = client_.prepare_background(broken("prep_bg_bad", "void kernel_main() { x; }"));
  auto failed = bad.take();  // waits
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().kind(), gpu::GpuFault::Kind::Compile);
}

// Clients of one device on several threads asking for one key at once: one
// compile, the others wait for it and share its kernel.
TEST_F(PrepareTest, ClientsOnThreadsCompileAKeyOnce) {
  const gpu::KernelSpec spec = affine(13.0f, -2.0f);
  constexpr int kThreads = 4;
  std::vector<gpu::GpuClient> clients;
  for (int i = 0; i < kThreads; ++i) {
    auto c = gpu::GpuClient::open(gpu::Backend::Vulkan, {gpu::DeviceSelector::Kind::Cpu, 0});
    ASSERT_TRUE(c.has_value()) << c.error().debug();
    clients.push_back(std::move(*c));
  }
  std::vector<const void*> kernels(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      auto k = clients[i].prepare(spec);
      kernels[i] = k ? k->get() : nullptr;
    });
  }
  for (auto& t : threads) t.join();
  uint64_t compiles = 0;
  for (int i = 0; i < kThreads; ++i) {
    EXPECT_NE(kernels[i], nullptr) << i;
    EXPECT_EQ(kernels[i], kernels[0]) << i;
    compiles += clients[i].stats().compiles;
  }
  EXPECT_EQ(compiles, 1u);
}

TEST_F(PrepareTest, BackgroundKernelOutlivesItsClient) {
  gpu::BackgroundKernel kept = client_.prepare_background(affine(11.0f, 1.0f));
  gpu::BackgroundKernel dropped = client_.prepare_background(affine(12.0f, 1.0f));
  client_ = gpu::GpuClient();
  opened_ = false;
  dropped = gpu::BackgroundKernel();
  auto taken = kept.take();
  ASSERT_TRUE(taken.has_value()) << taken.error().debug();
  EXPECT_EQ(taken->spec().name, "prep_affine");
}

// What a client set going, it can wait for: background preparations (their
// threads let go of the build, kernel and device included) and the driver's
// own compiles of loaded kernels (the CPU adapter's run on its queue after a
// preparation returned). Afterwards nothing the client started is running,
// whether or not its handles were kept.
TEST_F(PrepareTest, FinishCompilesWaitsForWhatTheClientStarted) {
  gpu::BackgroundKernel kept = client_.prepare_background(affine(31.0f, 1.0f));
  gpu::BackgroundKernel dropped = client_.prepare_background(affine(32.0f, 1.0f));
  dropped = gpu::BackgroundKernel();
  auto foreground = client_.prepare(affine(33.0f, 1.0f));
  ASSERT_TRUE(foreground.has_value()) << foreground.error().debug();
  auto finished = client_.finish_compiles();
  ASSERT_TRUE(finished.has_value()) << finished.error().debug();
  EXPECT_FALSE(client_.compiles_running());
  EXPECT_TRUE(kept.ready());
  auto taken = kept.take();
  ASSERT_TRUE(taken.has_value()) << taken.error().debug();
  // A client with nothing started has nothing to wait for.
  auto idle = gpu::GpuClient::open(gpu::Backend::Vulkan, {gpu::DeviceSelector::Kind::Cpu, 0});
  ASSERT_TRUE(idle.has_value());
  EXPECT_TRUE(idle->finish_compiles().has_value());
  EXPECT_TRUE(gpu::GpuClient().finish_compiles().has_value()) << "a moved-from client";
}

// data[i] = data[i] * FACTOR + OFFSET after a long chain of arithmetic that
// adds an exact zero: a module past 32 KiB, whose compile the CPU adapter's
// driver counts as long.
gpu::KernelSpec long_affine(float factor, float offset) {
  gpu::KernelSpec s = affine(factor, offset);
  s.name = "prep_long_affine";
  static const std::string body = [] {
    std::string b = "void kernel_main() {\n  uint i = gl_GlobalInvocationID.x;\n";
    b += "  float acc = float(i);\n";
    for (int k = 0; k < 800; ++k) {
      b += "  acc = acc * 0.5f + float(i + " + std::to_string(k) + "u);\n";
    }
    b += "  if (i < n) data[i] = data[i] * FACTOR + OFFSET + (acc - acc);\n}\n";
    return b;
  }();
  s.body = body;
  return s;
}

// A client's set-up leaves the driver compiling nothing of it: the CPU
// adapter compiles a pipeline at its first dispatch, and the runtime sets
// those compiles going ahead only while a preparation can wait for them,
// leaving the rest (a long one among them) to the first launch. So a client
// dropped before it launched leaves its drop, and a host's exit, nothing to
// wait for. Its first launch then runs each kernel.
TEST_F(PrepareTest, ASetUpLeavesTheDriverNothingCompilingUntilTheFirstLaunch) {
  auto fresh = gpu::GpuClient::open(gpu::Backend::Vulkan, {gpu::DeviceSelector::Kind::Cpu, 0});
  ASSERT_TRUE(fresh.has_value());
  const std::vector<gpu::KernelSpec> specs = {affine(41.0f, 1.0f), affine(42.0f, 1.0f),
                                              long_affine(43.0f, 1.0f), affine(44.0f, 1.0f)};
  auto prepared = fresh->prepare_all(specs);
  ASSERT_TRUE(prepared.has_value()) << prepared.error().debug();
  EXPECT_FALSE(fresh->driver_compiles_running());
  auto single = fresh->prepare(affine(45.0f, 1.0f));
  ASSERT_TRUE(single.has_value());
  gpu::BackgroundKernel background = fresh->prepare_background(affine(46.0f, 1.0f));
  ASSERT_TRUE(background.take().has_value());
  EXPECT_FALSE(fresh->driver_compiles_running());

  expect_each_runs(*fresh, *prepared);
}

// A large kernel's pipeline is made on a thread of its own once the kernel
// is wanted: at its client's first launch, whichever kernel that launches,
// or when a launch needs the pipeline. A client dropped before it launched
// (a stream made and dropped without a frame) has begun none, so its drop
// and a host's exit wait for nothing, and its kernel, released, gives the
// making up. Once begun, the client's finish_compiles waits for it, and
// the pipeline runs the kernel.
TEST_F(PrepareTest, ALargeKernelsPipelineIsMadeOnceItsClientLaunches) {
  const auto open = [] {
    return gpu::GpuClient::open(gpu::Backend::Vulkan, {gpu::DeviceSelector::Kind::Cpu, 0});
  };
  auto watcher = open();
  ASSERT_TRUE(watcher.has_value());
  {
    auto dropped = open();
    ASSERT_TRUE(dropped.has_value());
    ASSERT_TRUE(dropped->prepare(long_affine(51.0f, 1.0f)).has_value());
    EXPECT_FALSE(dropped->pipelines_in_making()) << "a making begun before any launch";
    auto finished = dropped->finish_compiles();
    ASSERT_TRUE(finished.has_value()) << finished.error().debug();
  }
  EXPECT_FALSE(watcher->pipelines_in_making());

  for (const bool launch_first : {false, true}) {
    auto fresh = open();
    ASSERT_TRUE(fresh.has_value());
    const float factor = launch_first ? 53.0f : 52.0f;
    auto k = fresh->prepare(long_affine(factor, 1.0f));
    ASSERT_TRUE(k.has_value()) << k.error().debug();
    EXPECT_FALSE(fresh->pipelines_in_making()) << launch_first;
    std::vector<float> values = {1.0f, -2.0f, 0.25f};
    gpu::GpuBuffer data = test::upload(*fresh, values);
    const gpu::BufferView views[] = {data.whole()};
    const gpu::ScalarValue scalars[] = {uint32_t{3}};
    if (!launch_first) {
      // The client's first launch, of another kernel, sets the making going.
      auto small = fresh->prepare(affine(2.0f, 0.0f));
      ASSERT_TRUE(small.has_value()) << small.error().debug();
      ASSERT_TRUE(fresh->launch(*small, {1, 1, 1}, views, scalars).has_value());
      for (float& v : values) v *= 2.0f;
      auto finished = fresh->finish_compiles();
      ASSERT_TRUE(finished.has_value()) << finished.error().debug();
      EXPECT_FALSE(fresh->pipelines_in_making());
      EXPECT_FALSE(fresh->compiles_running());
    }
    ASSERT_TRUE(fresh->launch(*k, {1, 1, 1}, views, scalars).has_value()) << launch_first;
    for (float& v : values) v = v * factor + 1.0f;
    EXPECT_EQ(test::read_back<float>(*fresh, data), values) << launch_first;
  }
}

// An owner about to wait on another client's work sets going what a
// client's first launch would (a large kernel's making, the driver's
// compiles ahead of the first dispatch) without launching; the client's
// finish_compiles then waits for them, and the kernels run as before.
TEST_F(PrepareTest, BeginCompilesSetsGoingWhatTheFirstLaunchWould) {
  auto fresh = gpu::GpuClient::open(gpu::Backend::Vulkan, {gpu::DeviceSelector::Kind::Cpu, 0});
  ASSERT_TRUE(fresh.has_value());
  const std::vector<gpu::KernelSpec> specs = {affine(61.0f, 1.0f), long_affine(62.0f, 1.0f)};
  auto prepared = fresh->prepare_all(specs);
  ASSERT_TRUE(prepared.has_value()) << prepared.error().debug();
  EXPECT_FALSE(fresh->pipelines_in_making());
  fresh->begin_compiles();
  fresh->begin_compiles();  // a second call sets nothing going twice
  auto finished = fresh->finish_compiles();
  ASSERT_TRUE(finished.has_value()) << finished.error().debug();
  EXPECT_FALSE(fresh->compiles_running());

  expect_each_runs(*fresh, *prepared);
}

// On the CPU adapter each queue number is a logical device of its own (its
// one queue thread compiles every pipeline at its first dispatch, so two
// streams on one device compiled one after the other): clients of one
// number share their device's kernels, clients of two numbers share none,
// and each runs what it prepared.
TEST_F(PrepareTest, CpuQueuesBeyondTheFirstAreDevicesOfTheirOwn) {
  const auto open = [](uint32_t queue) {
    return gpu::GpuClient::open(
        gpu::Backend::Vulkan, {.kind = gpu::DeviceSelector::Kind::Cpu, .index = 0, .queue = queue});
  };
  auto first = open(0);
  auto again = open(0);
  auto second = open(1);
  ASSERT_TRUE(first.has_value() && again.has_value() && second.has_value());
  auto k = first->prepare(affine(71.0f, 1.0f));
  ASSERT_TRUE(k.has_value()) << k.error().debug();
  const auto holds = [&](const gpu::GpuClient& c) {
    auto kernels = c.device_kernels();
    EXPECT_TRUE(kernels.has_value());
    if (!kernels) return false;
    for (const gpu::PreparedKernel& p : *kernels) {
      if (p.key() == k->key()) return true;
    }
    return false;
  };
  EXPECT_TRUE(holds(*again));
  EXPECT_FALSE(holds(*second));

  for (gpu::GpuClient* c : {&*first, &*second}) {
    auto own = c->prepare(affine(71.0f, 1.0f));
    ASSERT_TRUE(own.has_value()) << own.error().debug();
    gpu::GpuBuffer data = test::upload(*c, std::vector<float>{1.0f, 2.0f});
    const gpu::BufferView views[] = {data.whole()};
    const gpu::ScalarValue scalars[] = {uint32_t{2}};
    ASSERT_TRUE(c->launch(*own, {1, 1, 1}, views, scalars).has_value());
    EXPECT_EQ(test::read_back<float>(*c, data), (std::vector<float>{72.0f, 143.0f}));
  }
}

// A kernel stays loaded while a client that prepared it or a prepared
// handle holds it, and is released with the last of them, so a process that
// builds configuration after configuration keeps only the kernels in use.
// Work already queued with a released kernel still runs.
TEST_F(PrepareTest, AKernelIsReleasedWithItsLastHolder) {
  const auto open = [] {
    return gpu::GpuClient::open(gpu::Backend::Vulkan, {gpu::DeviceSelector::Kind::Cpu, 0});
  };
  auto keeper = open();
  auto lender = open();
  ASSERT_TRUE(keeper.has_value() && lender.has_value());
  const gpu::KernelSpec kept = affine(21.0f, 1.0f);
  const gpu::KernelSpec released = affine(22.0f, 2.0f);
  ASSERT_TRUE(keeper->prepare(kept).has_value());  // the client holds what it prepared
  auto handle = lender->prepare(released);
  ASSERT_TRUE(handle.has_value());

  auto data = upload(std::vector<float>{1.0f, 2.0f});
  const gpu::BufferView views[] = {data.whole()};
  const gpu::ScalarValue scalars[] = {uint32_t{2}};
  // Queued on a client that never prepared it, and not yet submitted when
  // both its holders go.
  ASSERT_TRUE(client_.launch(*handle, {1, 1, 1}, views, scalars).has_value());
  *lender = gpu::GpuClient();
  *handle = gpu::PreparedKernel();
  EXPECT_EQ(read<float>(data), (std::vector<float>{24.0f, 46.0f}));

  EXPECT_TRUE(client_.prepare(kept).has_value());
  EXPECT_EQ(client_.stats().compiles, 0u) << "held by the keeper";
  ASSERT_TRUE(client_.prepare(released).has_value());
  EXPECT_EQ(client_.stats().compiles, 1u) << "released, so compiled again";
}

// A process that exits while a background compile runs exits cleanly: the
// exit waits for the compile rather than destroying what it uses under it.
TEST(PrepareExit, ExitDuringABackgroundCompileIsClean) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        auto client =
            gpu::GpuClient::open(gpu::Backend::Vulkan, {gpu::DeviceSelector::Kind::Cpu, 0});
        if (!client) std::exit(0);
        gpu::BackgroundKernel k = client->prepare_background(affine(17.0f, 3.0f));
        k = gpu::BackgroundKernel();
        *client = gpu::GpuClient();
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace lumivex::test::vulkan
