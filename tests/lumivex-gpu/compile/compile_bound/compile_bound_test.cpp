// How a client waits for its compiles, on a device of the test's own whose
// compiler the test holds back: the compiler's set-up runs once, on a compile
// thread, before any compile, and a set-up that failed fails every later
// preparation at once; a compile that is stuck fails the preparation by the
// kernel's name once no compile has finished for the configured bound, in
// every way a client prepares (together, one, in the background), and leaves
// nothing behind: let go, it finishes, and the next preparation of its kernel
// gets the kernel.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "backend/backend.hpp"
#include "lumivex/gpu/client.hpp"
#include "lumivex/gpu/config.hpp"

namespace lumivex::gpu {
namespace {

using namespace std::chrono_literals;

// Short beside the runtime's five minutes, so a stuck compile fails the test
// quickly, yet long enough that on a loaded machine (a load of 30 on 8 cores)
// the quick compiles, which start threads and finish at once, never outlast
// it.
constexpr auto kBound = 5s;
const std::string kBoundText = "5 s";

// Installed before any test: a short compile bound.
class ShortBound : public ::testing::Environment {
 public:
  void SetUp() override {
    RuntimeConfig config = RuntimeConfig::defaults();
    config.compile_timeout = kBound;
    ASSERT_TRUE(install_runtime_config(std::move(config)).has_value());
  }
};
const auto* const kShortBound = ::testing::AddGlobalTestEnvironment(new ShortBound);

// Set on the test's creating threads. A flag of the thread itself rather than
// its id: an id may be handed to a later thread once its own has ended.
thread_local bool on_a_creator = false;

// A compiler whose compiles of kernels named "stuck..." wait until the test
// lets them go. Its set-up records when and where it ran, and may fail.
class HeldCompiler final : public backend::Compiler {
 public:
  explicit HeldCompiler(std::optional<GpuFault> set_up_fails = std::nullopt)
      : set_up_fails_(std::move(set_up_fails)) {}

  GpuResult<std::string> generate(const KernelSpec& spec, uint32_t,
                                  const KernelKey&) const override {
    return "// held " + spec.name;
  }
  std::string identity() const override { return "held"; }
  GpuResult<std::vector<std::byte>> compile(const KernelSpec& spec,
                                            const std::string&) const override {
    std::unique_lock lock(mutex_);
    if (!set_up_done_) compiled_before_set_up_ = true;
    ++started_;
    if (spec.name.starts_with("stuck")) released_.wait(lock, [&] { return let_go_; });
    ++finished_;
    released_.notify_all();
    return std::vector<std::byte>{std::byte{1}};
  }
  GpuResult<void> set_up() const override {
    std::lock_guard lock(mutex_);
    if (!set_up_done_) {
      ++set_ups_;
      set_up_on_a_creator_ = on_a_creator;
      set_up_done_ = true;
    }
    if (set_up_fails_) return std::unexpected(*set_up_fails_);
    return {};
  }
  bool is_set_up() const override {
    std::lock_guard lock(mutex_);
    return set_up_done_;
  }

  void let_go() {
    std::lock_guard lock(mutex_);
    let_go_ = true;
    released_.notify_all();
  }
  // Waits until `n` compiles have finished, or minutes on a loaded machine.
  bool finished(int n) const {
    std::unique_lock lock(mutex_);
    return released_.wait_for(lock, 120s, [&] { return finished_ >= n; });
  }
  int started() const {
    std::lock_guard lock(mutex_);
    return started_;
  }
  int set_ups() const {
    std::lock_guard lock(mutex_);
    return set_ups_;
  }
  bool set_up_on_a_creator() const {
    std::lock_guard lock(mutex_);
    return set_up_on_a_creator_;
  }
  bool compiled_before_set_up() const {
    std::lock_guard lock(mutex_);
    return compiled_before_set_up_;
  }

 private:
  const std::optional<GpuFault> set_up_fails_;
  mutable std::mutex mutex_;
  mutable std::condition_variable released_;
  mutable bool let_go_ = false;
  mutable bool set_up_done_ = false;
  mutable bool compiled_before_set_up_ = false;
  mutable int set_ups_ = 0;
  mutable int started_ = 0;
  mutable int finished_ = 0;
  mutable bool set_up_on_a_creator_ = false;
};

class HeldKernels final : public backend::DeviceKernels {
 public:
  explicit HeldKernels(const HeldCompiler& compiler) : compiler_(compiler) {
    props_.name = "held device";
    props_.identity = "held";
  }
  const DeviceProps& props() const override { return props_; }
  const backend::Compiler& compiler() const override { return compiler_; }
  GpuResult<std::unique_ptr<backend::Kernel>> load(const KernelSpec&,
                                                   std::span<const std::byte>) override {
    return std::make_unique<backend::Kernel>();
  }

 private:
  const HeldCompiler& compiler_;
  DeviceProps props_;
};

// A client of the held device that can only prepare kernels.
class HeldClient final : public backend::ClientImpl {
 public:
  explicit HeldClient(std::shared_ptr<HeldKernels> kernels) : kernels_(std::move(kernels)) {}
  const DeviceProps& props() const override { return kernels_->props(); }
  std::shared_ptr<backend::DeviceKernels> kernels() const override { return kernels_; }
  GpuResult<std::shared_ptr<backend::BufferImpl>> alloc(uint64_t) override { return refuse(); }
  GpuResult<std::shared_ptr<backend::BufferImpl>> upload(std::span<const std::byte>) override {
    return refuse();
  }
  GpuResult<void> launch(backend::Kernel&, LaunchGrid, std::span<const BufferView>,
                         std::span<const ScalarValue>) override {
    return refuse();
  }
  GpuResult<void> write(const BufferView&, std::span<const std::byte>) override { return refuse(); }
  GpuResult<std::vector<std::byte>> read(const BufferView&) override { return refuse(); }
  std::shared_ptr<backend::ReadState> read_later(const BufferView&) override {
    return std::make_shared<backend::ReadyRead>(refuse());
  }
  GpuResult<void> wait_all() override { return {}; }
  uint64_t submits() const override { return 0; }

 private:
  static std::unexpected<GpuFault> refuse() {
    return fault(GpuFault::Kind::Unsupported, "the held device only compiles");
  }
  std::shared_ptr<HeldKernels> kernels_;
};

KernelSpec named(const std::string& name) {
  KernelSpec s;
  s.name = name;
  s.group = {64, 1, 1};
  s.buffers = {{"data", ElemType::Float, Access::ReadWrite}};
  s.body = "void kernel_main() {}";
  return s;
}

GpuClient client_of(const std::shared_ptr<HeldKernels>& kernels) {
  return client::wrap_client(std::make_unique<HeldClient>(kernels));
}

// Compilers live for the process, as the runtime's own do, and stay held
// from a global to its end as theirs are: LeakSanitizer takes one nothing
// points at for a leak.
HeldCompiler& new_compiler(std::optional<GpuFault> set_up_fails = std::nullopt) {
  static auto* const held = new std::vector<HeldCompiler*>;
  return *held->emplace_back(new HeldCompiler(std::move(set_up_fails)));
}

TEST(CompileBound, TheCompilersSetUpRunsOnceOnACompileThreadBeforeAnyCompile) {
  HeldCompiler& compiler = new_compiler();
  compiler.let_go();
  auto device = std::make_shared<HeldKernels>(compiler);
  std::vector<std::thread> creators;
  std::atomic<int> prepared{0};
  for (int c = 0; c < 3; ++c) {
    creators.emplace_back([&, c] {
      on_a_creator = true;
      GpuClient client = client_of(device);
      std::vector<KernelSpec> specs;
      for (int k = 0; k < 6; ++k) specs.push_back(named("k" + std::to_string(c * 6 + k)));
      if (client.prepare_all(specs)) ++prepared;
    });
  }
  for (auto& t : creators) t.join();
  EXPECT_EQ(prepared, 3);
  EXPECT_EQ(compiler.set_ups(), 1);
  EXPECT_FALSE(compiler.compiled_before_set_up());
  EXPECT_FALSE(compiler.set_up_on_a_creator());
  EXPECT_EQ(compiler.started(), 18);
}

TEST(CompileBound, ASetUpThatFailedFailsEveryPreparationWithoutCompiling) {
  const GpuFault broken(GpuFault::Kind::OutOfMemory, "the held compiler ran out of memory");
  HeldCompiler& compiler = new_compiler(broken);
  auto device = std::make_shared<HeldKernels>(compiler);
  GpuClient client = client_of(device);
  const std::vector<KernelSpec> two = {named("a"), named("b")};
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto all = client.prepare_all(two);
    ASSERT_FALSE(all.has_value());
    EXPECT_EQ(all.error().chain(), broken.chain());
    EXPECT_EQ(all.error().kind(), GpuFault::Kind::OutOfMemory);
    auto one = client.prepare(named("c"));
    ASSERT_FALSE(one.has_value());
    EXPECT_EQ(one.error().chain(), broken.chain());
    auto background = client.prepare_background(named("d")).take();
    ASSERT_FALSE(background.has_value());
    EXPECT_EQ(background.error().chain(), broken.chain());
  }
  EXPECT_EQ(compiler.set_ups(), 1);
  EXPECT_EQ(compiler.started(), 0);
}

TEST(CompileBound, AStuckCompileIsAnErrorNamingItsKernelAndLeavesNothingBehind) {
  HeldCompiler& compiler = new_compiler();
  auto device = std::make_shared<HeldKernels>(compiler);
  GpuClient client = client_of(device);
  const std::vector<KernelSpec> batch = {named("quick_a"), named("stuck_one"), named("quick_b")};

  auto all = client.prepare_all(batch);
  ASSERT_FALSE(all.has_value());
  EXPECT_EQ(all.error().kind(), GpuFault::Kind::Compile);
  EXPECT_EQ(all.error().chain(), "compiling kernel stuck_one timed out after " + kBoundText);
  auto one = client.prepare(named("stuck_two"));
  ASSERT_FALSE(one.has_value());
  EXPECT_EQ(one.error().chain(), "compiling kernel stuck_two timed out after " + kBoundText);
  auto background = client.prepare_background(named("stuck_three")).take();
  ASSERT_FALSE(background.has_value());
  EXPECT_EQ(background.error().chain(),
            "compiling kernel stuck_three timed out after " + kBoundText);
  // The client serves what does not wait on the stuck compiles.
  EXPECT_TRUE(client.prepare(named("quick_c")).has_value());

  // Let go, the stuck compiles finish into the device's table, and nothing
  // waits on them any more.
  const int stuck_and_quick = compiler.started();
  compiler.let_go();
  ASSERT_TRUE(compiler.finished(stuck_and_quick));
  auto again = client.prepare_all(batch);
  ASSERT_TRUE(again.has_value()) << again.error().chain();
  EXPECT_TRUE(client.prepare(named("stuck_two")).has_value());
}

}  // namespace
}  // namespace lumivex::gpu
