// The optimised-copy helper as a process of its own, started as the runtime
// starts it: its worker runs in "/", at the lowest priority, unable to leave a
// core file, holding only the kernel folder handed to it and the copy's lock,
// and ends when its cache is removed, when its copy is there or when another
// process has it.
// A copy that cannot be made is recorded and not asked for again; a helper of
// another build refuses the job; a first step that does not end is not waited
// for. This test process adopts the workers, so it waits for every one.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "backend/backend.hpp"
#include "cache/copy_job.hpp"
#include "cache/copy_marks.hpp"
#include "cache/copy_process.hpp"
#include "cache/copy_worker.hpp"
#include "cache/disk_cache.hpp"
#include "cache/optimised_copy.hpp"
#include "codegen/glsl.hpp"
#include "lumivex-gpu/cache/cache_dir.hpp"
#include "lumivex/gpu/cache_dir.hpp"
#include "support/helper_processes.hpp"

namespace lumivex::gpu {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using cache::CopyJob;
using cache::CopyOutcome;
using cache::HelperStart;

const fs::path kHelper = LMX_KERNEL_COPY_HELPER;
// A niced compile on a loaded machine: generous, it only bounds a fault.
constexpr auto kWorkerBound = 600s;

std::string generated_source(bool compiles) {
  if (!compiles) return "#version 450\nthis is not a kernel\n";
  KernelSpec s;
  s.name = "copy_helper_scale";
  s.group = {64, 1, 1};
  s.buffers = {{.name = "data", .elem = ElemType::Float, .access = Access::ReadWrite}};
  s.scalars = {{.name = "n", .type = ScalarType::Uint}};
  s.body = R"(
void kernel_main() {
  uint i = gl_GlobalInvocationID.x;
  if (i < n) data[i] = data[i] * 2.0f;
}
)";
  return *codegen::vulkan_compiler().generate(s, 0, s.key(0));
}

class CopyHelper : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    (void)test::cache::kernel_cache_dir();  // the process's configuration, with its notes
    ASSERT_TRUE(test::adopt_orphans());
  }
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("lmx-copy-helper-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / cache::kKernelFolder);
  }
  void TearDown() override {
    open_gate();
    // A worker still waiting ends with its cache.
    fs::remove_all(dir_);
    EXPECT_TRUE(test::end_adopted(kWorkerBound)) << "helper processes had to be ended";
    test::cache::take_cache_notes();
  }

  CopyJob job(const std::string& source) const {
    const backend::Compiler& compiler = codegen::vulkan_compiler();
    const std::string device = "a test device";
    const std::string optimised = compiler.optimised_identity();
    return CopyJob{
        .dir = dir_,
        .plain_key = cache::disk_cache_key(Backend::Vulkan, device, compiler.identity(), source),
        .copy_key = cache::disk_cache_key(Backend::Vulkan, device, optimised, source),
        .device = device,
        .compiler = optimised,
        .kernel = "copy_helper_scale",
        .source = source};
  }
  // The worker only asks that the plain entry be there.
  void store_plain(const CopyJob& j) const {
    const std::vector<std::byte> plain(64, std::byte{1});
    ASSERT_TRUE(cache::disk_cache_store(dir_, j.plain_key, plain));
  }
  CacheDir folder() const { return *CacheDir::open(dir_)->subdir(cache::kKernelFolder, false); }

  // Takes the copy's lock as a run does and hands it to a new helper.
  GpuResult<HelperStart> start(const CopyJob& j, const fs::path& helper = kHelper,
                               std::chrono::milliseconds wait = kWorkerBound) const {
    const CacheDir kernels = folder();
    auto lock = cache::claim_copy(kernels, j.copy_key);
    if (!lock) return fault(GpuFault::Kind::Unsupported, "the copy's lock is held");
    return cache::start_copy_process(helper, j, kernels.fd(), lock->get(), wait);
  }

  // The worker, once it shows as this process's adopted child.
  static std::optional<test::ProcessInfo> worker() {
    const auto until = std::chrono::steady_clock::now() + kWorkerBound;
    while (std::chrono::steady_clock::now() < until) {
      for (const auto& p : test::processes_of({kHelper})) {
        if (p.parent == ::getpid()) return p;
      }
      std::this_thread::sleep_for(20ms);
    }
    return std::nullopt;
  }
  // The exit status of the next adopted child to end.
  static int next_exit() {
    const auto until = std::chrono::steady_clock::now() + kWorkerBound;
    while (std::chrono::steady_clock::now() < until) {
      int status = 0;
      const pid_t ended = ::waitpid(-1, &status, WNOHANG);
      if (ended < 0) return -1;
      if (ended > 0) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      std::this_thread::sleep_for(20ms);
    }
    return -2;
  }
  static bool no_child_left() { return ::waitpid(-1, nullptr, WNOHANG) < 0 && errno == ECHILD; }

  // Holds the kernel folder's turn, so a worker waits where it can be seen.
  UniqueFd hold_turn() const {
    UniqueFd turn(::open((dir_ / cache::kKernelFolder).c_str(), O_RDONLY | O_DIRECTORY));
    EXPECT_EQ(::flock(turn.get(), LOCK_EX), 0);
    return turn;
  }

  fs::path stand_in(const std::string& body) const {
    const fs::path p = dir_.parent_path() / (dir_.filename().string() + "-stand-in");
    std::ofstream(p) << "#!/bin/sh\n" << body;
    fs::permissions(p, fs::perms::owner_all, fs::perm_options::replace);
    stand_ins_.push_back(p);
    return p;
  }
  fs::path gate() const { return dir_.parent_path() / (dir_.filename().string() + "-go"); }
  void open_gate() const {
    if (!stand_ins_.empty()) std::ofstream(gate()) << "go";
  }

  fs::path dir_;
  mutable std::vector<fs::path> stand_ins_;

 public:
  ~CopyHelper() override {
    std::error_code ec;
    for (const auto& p : stand_ins_) fs::remove(p, ec);
    fs::remove(gate(), ec);
  }
};

std::multiset<std::string> descriptors_of(pid_t pid) {
  std::multiset<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    out.insert(fs::read_symlink(e.path(), ec).string());
  }
  return out;
}

// The worker's descriptors once it waits for its turn (it opens files for
// moments on its way there), or the last ones seen.
std::multiset<std::string> settled_descriptors(pid_t pid, const std::multiset<std::string>& want) {
  const auto until = std::chrono::steady_clock::now() + 60s;
  auto seen = descriptors_of(pid);
  while (seen != want && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(20ms);
    seen = descriptors_of(pid);
  }
  return seen;
}

// Waits until the process has its handler for `signal` in place.
bool catches(pid_t pid, int signal) {
  const auto until = std::chrono::steady_clock::now() + kWorkerBound;
  while (std::chrono::steady_clock::now() < until) {
    const std::string status = test::read_whole("/proc/" + std::to_string(pid) + "/status");
    const size_t at = status.find("SigCgt:");
    if (at != std::string::npos &&
        (std::stoull(status.substr(at + 7), nullptr, 16) >> (signal - 1) & 1) != 0) {
      return true;
    }
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

TEST_F(CopyHelper, TheWorkerKeepsToItsFolderAndEndsWhenTheCacheIsRemoved) {
  const CopyJob j = job(generated_source(true));
  store_plain(j);
  UniqueFd turn = hold_turn();
  ASSERT_EQ(start(j), HelperStart::Started);
  const auto w = worker();
  ASSERT_TRUE(w.has_value());

  const fs::path proc = "/proc/" + std::to_string(w->pid);
  EXPECT_EQ(fs::read_symlink(proc / "cwd"), fs::path("/"));
  EXPECT_NE(
      test::read_whole(proc / "limits").find("Max core file size        0                    0"),
      std::string::npos)
      << test::read_whole(proc / "limits");
  EXPECT_EQ(w->nice, 19);
  EXPECT_NE(w->session, ::getsid(0));
  const fs::path kernels = dir_ / cache::kKernelFolder;
  const std::multiset<std::string> only_its_folder{
      "/dev/null", "/dev/null", "/dev/null", kernels.string(),
      (kernels / cache::copy_lock_name(j.copy_key)).string()};
  EXPECT_EQ(settled_descriptors(w->pid, only_its_folder), only_its_folder);
  // Pending: a second run cannot ask for it.
  EXPECT_FALSE(cache::claim_copy(folder(), j.copy_key).has_value());

  // The cache removed and made again by a later run: the worker ends, and
  // stores nothing in the new folder.
  fs::remove_all(dir_);
  fs::create_directories(kernels);
  store_plain(j);
  EXPECT_EQ(next_exit(), static_cast<int>(CopyOutcome::CacheRemoved));
  EXPECT_FALSE(fs::exists(cache::disk_cache_path(dir_, j.copy_key)));
  EXPECT_TRUE(cache::claim_copy(folder(), j.copy_key).has_value());
}

TEST_F(CopyHelper, AWorkerMakesTheCopyOnceAndEndsAtOnceWhenItIsThereOrInHandElsewhere) {
  const CopyJob j = job(generated_source(true));
  store_plain(j);
  // The worker works in the folder handed to it, whatever the job's path
  // says: a cache named by a relative path is not looked for below "/".
  CopyJob relative = j;
  relative.dir = "a/relative/cache";
  ASSERT_EQ(start(relative), HelperStart::Started);
  EXPECT_EQ(next_exit(), static_cast<int>(CopyOutcome::Stored));
  const auto copy = cache::disk_cache_load(dir_, j.copy_key);
  ASSERT_TRUE(copy.has_value());
  ASSERT_GE(copy->size(), 4u);
  uint32_t magic = 0;
  std::memcpy(&magic, copy->data(), 4);
  EXPECT_EQ(magic, 0x07230203u);  // SPIR-V

  // Made: a second job ends without a compile.
  ASSERT_EQ(start(j), HelperStart::Started);
  EXPECT_EQ(next_exit(), static_cast<int>(CopyOutcome::AlreadyThere));

  // Another process holds the copy's lock (a helper handed an open file of
  // the lock file that is not the locked one): it ends at once.
  fs::remove(cache::disk_cache_path(dir_, j.copy_key));
  auto held = cache::claim_copy(folder(), j.copy_key);
  ASSERT_TRUE(held.has_value());
  auto other = folder().open_file(cache::copy_lock_name(j.copy_key));
  ASSERT_TRUE(other.has_value());
  ASSERT_EQ(cache::start_copy_process(kHelper, j, folder().fd(), other->get(), kWorkerBound),
            HelperStart::Started);
  EXPECT_EQ(next_exit(), static_cast<int>(CopyOutcome::InHandElsewhere));
  EXPECT_FALSE(fs::exists(cache::disk_cache_path(dir_, j.copy_key)));
}

TEST_F(CopyHelper, ACopyThatCannotBeMadeIsRecordedAndNotAskedForAgain) {
  const struct {
    const char* name;
    bool compiles;
    bool out_of_processor_time;  // the worker's processor-time bound strikes
    const char* reason;
  } cases[] = {
      {"the compiler refuses it", false, false, "copy_helper_scale"},
      {"its processor time runs out", true, true, "s of processor time"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const CopyJob j = job(generated_source(c.compiles));
    store_plain(j);
    {
      UniqueFd turn;
      if (c.out_of_processor_time) turn = hold_turn();
      ASSERT_EQ(start(j), HelperStart::Started);
      if (c.out_of_processor_time) {
        const auto w = worker();
        ASSERT_TRUE(w.has_value());
        ASSERT_TRUE(catches(w->pid, SIGXCPU));
        ::kill(w->pid, SIGXCPU);
      }
      EXPECT_EQ(next_exit(), static_cast<int>(CopyOutcome::CompileFailed));
    }
    const auto why = cache::copy_failure(folder(), j.copy_key);
    ASSERT_TRUE(why.has_value());
    EXPECT_NE(why->find(c.reason), std::string::npos) << *why;
    EXPECT_FALSE(fs::exists(cache::disk_cache_path(dir_, j.copy_key)));

    // A later run says why, and asks for nothing: no helper is started.
    test::cache::take_cache_notes();
    cache::queue_optimised_copy(j, 64);
    const auto notes = test::cache::take_cache_notes();
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].kind, CacheNote::Kind::CopyFailed);
    EXPECT_NE(notes[0].what.message().find(cache::copy_failure_name(j.copy_key)),
              std::string::npos);
    EXPECT_TRUE(no_child_left());
  }
}

TEST_F(CopyHelper, AHelperOfAnotherBuildRefusesTheJobAndHoldsNothing) {
  const CopyJob ours = job(generated_source(true));
  store_plain(ours);
  CopyJob other_compiler = ours;
  other_compiler.compiler = "shaderc of another build";
  CopyJob other_key = ours;
  other_key.copy_key.low ^= 1;
  const struct {
    const char* name;
    CopyJob job;
    fs::path helper;
  } cases[] = {
      {"another compiler", other_compiler, kHelper},
      {"a key this compiler does not give", other_key, kHelper},
      // An older helper exits 2 on a job format it does not know.
      {"an older helper", ours, stand_in("exit 2\n")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto started = start(c.job, c.helper);
    ASSERT_FALSE(started.has_value());
    EXPECT_NE(started.error().message().find("belongs to another build"), std::string::npos)
        << started.error().message();
    EXPECT_NE(started.error().message().find("cmake --install"), std::string::npos);
    EXPECT_TRUE(no_child_left());
    EXPECT_TRUE(cache::claim_copy(folder(), c.job.copy_key).has_value());
  }
}

TEST_F(CopyHelper, AFirstStepThatDoesNotEndIsNotWaitedFor) {
  const CopyJob j = job(generated_source(true));
  store_plain(j);
  // A first step held until the test lets it go (a helper on a slow file
  // system, or one that is stopped), then the real helper.
  const fs::path slow =
      stand_in("n=0; while [ ! -e '" + gate().string() + "' ] && [ $n -lt 6000 ]; do " +
               "/bin/sleep 0.1; n=$((n+1)); done\nexec '" + kHelper.string() + "' \"$@\"\n");
  ASSERT_EQ(start(j, slow, cache::kHelperStartWait), HelperStart::NotWaitedFor);
  ASSERT_FALSE(fs::exists(gate()));
  // Still pending: no other run asks for it meanwhile.
  EXPECT_FALSE(cache::claim_copy(folder(), j.copy_key).has_value());
  open_gate();
  const auto until = std::chrono::steady_clock::now() + kWorkerBound;
  while (!cache::disk_cache_load(dir_, j.copy_key) && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_TRUE(cache::disk_cache_load(dir_, j.copy_key).has_value());
}

TEST(CopyJobs, OnlyTheCpuAdapterGetsCopies) {
  for (const DeviceType type : {DeviceType::Discrete, DeviceType::Integrated, DeviceType::Virtual,
                                DeviceType::Cpu, DeviceType::Other}) {
    DeviceProps props;
    props.type = type;
    EXPECT_EQ(cache::copies_pay_on(props), type == DeviceType::Cpu) << device_type_name(type);
  }
}

}  // namespace
}  // namespace lumivex::gpu
