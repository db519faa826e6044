// A second client loads a kernel the first one compiled; a damaged entry, or
// another kernel's, is noted once and compiled again, never run; an entry of
// the format before is compiled again without a note; a module the compiler
// makes that fails its check is an error, never stored.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xxhash.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <thread>
#include <utility>
#include <vector>

#include "backend/backend.hpp"
#include "cache/disk_cache.hpp"
#include "cache/temp_names.hpp"
#include "codegen/glsl.hpp"
#include "lumivex-gpu/cache/cache_dir.hpp"
#include "lumivex/gpu/cache_dir.hpp"
#include "lumivex/gpu/client.hpp"
#include "lumivex/gpu/config.hpp"
#include "lumivex/gpu/vulkan_debug.hpp"
#include "support/buffers.hpp"
#include "support/require.hpp"

namespace lumivex::gpu {
namespace {

namespace fs = std::filesystem;

// data[i] x FACTOR x gain[i] + bias, run with gains of 1 and a bias of 0:
// two buffers and two arguments. With `large`, the same after a long chain
// of arithmetic whose difference with itself adds an exact zero: another
// kernel, whose entry is much larger.
KernelSpec scale_spec(bool large = false) {
  KernelSpec s;
  s.name = large ? "cache_scale_large" : "cache_scale";
  s.group = {64, 1, 1};
  s.buffers = {{"data", ElemType::Float, Access::ReadWrite},
               {"gain", ElemType::Float, Access::ReadOnly}};
  s.scalars = {{"n", ScalarType::Uint}, {"bias", ScalarType::Float}};
  s.consts = {{"FACTOR", 3.0f}};
  static const std::string large_body = [] {
    std::string b = "void kernel_main() {\n  uint i = gl_GlobalInvocationID.x;\n";
    b += "  float acc = float(i);\n";
    for (int k = 0; k < 800; ++k) {
      b += "  acc = acc * 0.5f + float(i + " + std::to_string(k) + "u);\n";
    }
    b += "  if (i < n) data[i] = data[i] * FACTOR * gain[i] + bias + (acc - acc);\n}\n";
    return b;
  }();
  // A private array, indexed at run time, so the module holds an array in
  // function storage as most kernels' do; it adds nothing to the result.
  s.body = large ? std::string_view(large_body) : std::string_view(R"(
void kernel_main() {
  uint i = gl_GlobalInvocationID.x;
  float taps[4];
  for (uint k = 0u; k < 4u; ++k) taps[k] = float(k) * bias;
  if (i < n) data[i] = data[i] * FACTOR * gain[i] + bias + (taps[i & 3u] - taps[i & 3u]);
}
)");
  return s;
}

class KernelCache : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = test::cache::kernel_cache_dir();
    ASSERT_EQ(runtime_config().kernel_cache_dir, dir_);
  }
  void TearDown() override { EXPECT_EQ(vulkan_debug::validation_message_count(), 0u); }

  // Runs the kernel in a fresh client and returns its statistics.
  GpuClient::Stats run_once(bool large = false) {
    auto client = GpuClient::open(Backend::Vulkan, {DeviceSelector::Kind::Cpu, 0});
    if (!client) {
      ADD_FAILURE() << client.error().debug();
      return {};
    }
    EXPECT_EQ(client->props().type, DeviceType::Cpu);
    const GpuBuffer buf = test::upload(*client, std::vector<float>{1.0f, 2.0f, -0.5f});
    const GpuBuffer gain = test::upload(*client, std::vector<float>{1.0f, 1.0f, 1.0f});
    const BufferView views[] = {buf.whole(), gain.whole()};
    const ScalarValue scalars[] = {uint32_t{3}, 0.0f};
    auto launched = client->launch(scale_spec(large), {1, 1, 1}, views, scalars);
    EXPECT_TRUE(launched.has_value()) << (launched ? "" : launched.error().debug());
    EXPECT_EQ(test::read_back<float>(*client, buf), (std::vector<float>{3.0f, 6.0f, -1.5f}));
    return client->stats();
  }

  static std::vector<fs::path> entries() {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(dir_ / "kernels")) out.push_back(e.path());
    return out;
  }

  // The kernel's entry key and file, as the runtime gives them.
  static KernelKey entry_key(const GpuClient& client, bool large = false) {
    const backend::Compiler& compiler = codegen::vulkan_compiler();
    const KernelSpec spec = scale_spec(large);
    const std::string source = *compiler.generate(spec, 0, spec.key(0));
    return cache::disk_cache_key(Backend::Vulkan, client.props().identity, compiler.identity(),
                                 source);
  }
  static fs::path entry_file(const GpuClient& client, bool large = false) {
    return cache::disk_cache_path(dir_, entry_key(client, large));
  }

  static fs::path dir_;
};

fs::path KernelCache::dir_;

TEST_F(KernelCache, SecondClientLoadsDamagedEntryIsRecompiled) {
  if (!GpuClient::open(Backend::Vulkan, {DeviceSelector::Kind::Cpu, 0})) {
    LMX_MISSING("no Vulkan CPU device");
    return;
  }
  const auto first = run_once();
  EXPECT_EQ(first.compiles, 1u);
  EXPECT_EQ(first.cache_loads, 0u);
  ASSERT_EQ(entries().size(), 1u);

  const auto second = run_once();
  EXPECT_EQ(second.compiles, 0u);
  EXPECT_EQ(second.cache_loads, 1u);

  // Flip a byte of the stored SPIR-V: the checksum no longer matches.
  {
    std::fstream f(entries()[0], std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(64);
    const char c = static_cast<char>(f.peek());
    f.put(static_cast<char>(c ^ 0x5a));
  }
  const auto third = run_once();
  EXPECT_EQ(third.compiles, 1u);
  EXPECT_EQ(third.cache_loads, 0u);

  // The recompiled entry replaced the damaged one.
  const auto fourth = run_once();
  EXPECT_EQ(fourth.cache_loads, 1u);

  // An entry whose header is intact but whose payload is not SPIR-V (a
  // foreign file planted with a matching checksum cannot be built without the
  // key, so overwrite the payload and fix nothing): compiled again.
  fs::resize_file(entries()[0], 40 + 8);
  const auto fifth = run_once();
  EXPECT_EQ(fifth.compiles, 1u);
}

// Whether a note of `kind` naming `path` was made.
bool noted(const std::vector<CacheNote>& notes, CacheNote::Kind kind, const fs::path& path) {
  return std::ranges::any_of(notes, [&](const CacheNote& n) {
    return n.kind == kind &&
           n.what.message().find("\"" + path.string() + "\"") != std::string::npos;
  });
}

std::vector<char> file_bytes(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}

void put_bytes(const fs::path& p, const std::vector<char>& bytes) {
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Each damage is a miss, noted once as damaged, and the kernel is built
// again (the run's results are the kernel's) and its entry replaced: the
// next run loads it without a note. Another kernel's entry put under this
// one's name has a valid checksum over the other kernel's code; its header
// names its own key.
TEST_F(KernelCache, EveryDamagedEntryIsNotedOnceAndRebuilt) {
  auto probe = GpuClient::open(Backend::Vulkan, {DeviceSelector::Kind::Cpu, 0});
  if (!probe) {
    LMX_MISSING("no Vulkan CPU device");
    return;
  }
  const fs::path plain = entry_file(*probe, false);
  const fs::path large_plain = entry_file(*probe, true);
  run_once(true);  // another kernel's entry, to copy over this one's
  const auto foreign = file_bytes(large_plain);
  // `count` bits flipped, spread over the header and the module.
  const auto flipped = [](int count) {
    return [count](std::vector<char> b) {
      for (int k = 0; k < count; ++k) {
        const size_t at = (b.size() - 1) * size_t(k + 1) / size_t(count + 1);
        b[at] = static_cast<char>(b[at] ^ (1 << (k % 8)));
      }
      return b;
    };
  };
  const auto bit_at = [](size_t at) {
    return [at](std::vector<char> b) {
      b[at] = static_cast<char>(b[at] ^ 0x10);
      return b;
    };
  };
  const struct {
    const char* name;
    std::function<std::vector<char>(std::vector<char>)> damage;
  } cases[] = {
      {"truncated",
       [](std::vector<char> b) {
         b.resize(b.size() / 2);
         return b;
       }},
      {"cut short by a byte",
       [](std::vector<char> b) {
         b.pop_back();
         return b;
       }},
      {"random bytes",
       [](std::vector<char> b) {
         uint32_t x = 12345;
         for (char& c : b) c = static_cast<char>((x = x * 1664525u + 1013904223u) >> 24);
         return b;
       }},
      {"header only",
       [](std::vector<char> b) {
         b.resize(40);
         return b;
       }},
      {"a zero-filled tail",
       [](std::vector<char> b) {
         std::fill(b.begin() + static_cast<std::ptrdiff_t>(b.size() * 3 / 4), b.end(), 0);
         return b;
       }},
      {"another kernel's entry, its checksum valid, under this one's name",
       [&](std::vector<char>) { return foreign; }},
      {"a flipped byte",
       [](std::vector<char> b) {
         b[b.size() / 2] ^= 0x5a;
         return b;
       }},
      // A bit of each field of the header: magic, format, key, length, checksum.
      {"a flipped bit in the magic", bit_at(1)},
      {"a flipped bit in the format", bit_at(4)},
      {"a flipped bit in the key", bit_at(17)},
      {"a flipped bit in the length", bit_at(25)},
      {"a flipped bit in the checksum", bit_at(39)},
      {"one flipped bit", flipped(1)},
      {"three flipped bits", flipped(3)},
      {"eight flipped bits", flipped(8)},
      {"empty", [](std::vector<char>) { return std::vector<char>{}; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    run_once(false);
    ASSERT_TRUE(fs::exists(plain));
    const auto own = file_bytes(plain);
    put_bytes(plain, c.damage(own));
    test::cache::take_cache_notes();
    const auto again = run_once(false);  // checks the results too
    EXPECT_EQ(again.compiles, 1u);
    EXPECT_EQ(again.cache_loads, 0u);
    const auto notes = test::cache::take_cache_notes();
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_TRUE(noted(notes, CacheNote::Kind::Damaged, plain));
    EXPECT_EQ(notes[0].kernel, "cache_scale");
    // Replaced by the rebuilt entry, the kernel's own again.
    EXPECT_EQ(file_bytes(plain), own);
    EXPECT_EQ(run_once(false).cache_loads, 1u);
    EXPECT_TRUE(test::cache::take_cache_notes().empty());
  }
}

// An entry as builds of kernel entry version 1 wrote it (they checked every
// entry at its load, not the module the compiler made): the kernel's own
// module, under that version's key and with its header, written out here as
// those builds wrote them.
void put_old_format_entry(const fs::path& dir, const std::string& device_identity,
                          const std::string& source, const std::vector<std::byte>& module) {
  const backend::Compiler& compiler = codegen::vulkan_compiler();
  const std::string head = std::string("lumivex-kernel-cache/1\n") + backend_name(Backend::Vulkan) +
                           "\n" + device_identity + "\n" + compiler.identity() + "\n";
  std::string text = head + source;
  const XXH128_hash_t k = XXH3_128bits_withSeed(text.data(), text.size(), 0);
  const KernelKey key{.high = k.high64, .low = k.low64};
  struct {
    char magic[4] = {'L', 'M', 'X', 'K'};
    uint32_t version = 1;
    uint64_t key_high, key_low, length, checksum;
  } header;
  header.key_high = key.high;
  header.key_low = key.low;
  header.length = module.size();
  header.checksum = XXH3_64bits(module.data(), module.size());
  static_assert(sizeof header == 40);
  std::vector<char> bytes(sizeof header + module.size());
  std::memcpy(bytes.data(), &header, sizeof header);
  std::memcpy(bytes.data() + sizeof header, module.data(), module.size());
  fs::create_directories(dir / "kernels");
  put_bytes(cache::disk_cache_path(dir, key), bytes);
}

// Entries of the format before this one are not even looked at: the kernel
// is built and stored again without a note (a user sees no warning), and the
// next run loads the new entry.
TEST_F(KernelCache, AnEntryOfTheFormatBeforeIsAMissWithoutANote) {
  auto probe = GpuClient::open(Backend::Vulkan, {DeviceSelector::Kind::Cpu, 0});
  if (!probe) {
    LMX_MISSING("no Vulkan CPU device");
    return;
  }
  const backend::Compiler& compiler = codegen::vulkan_compiler();
  const KernelSpec spec = scale_spec(false);
  const std::string source = *compiler.generate(spec, 0, spec.key(0));
  const std::vector<std::byte> own = *compiler.compile(spec, source);
  fs::remove_all(dir_ / "kernels");
  put_old_format_entry(dir_, probe->props().identity, source, own);
  ASSERT_EQ(entries().size(), 1u);
  test::cache::take_cache_notes();
  const auto first = run_once(false);  // checks the results too
  EXPECT_EQ(first.compiles, 1u);
  EXPECT_EQ(first.cache_loads, 0u);
  EXPECT_TRUE(test::cache::take_cache_notes().empty());
  EXPECT_EQ(entries().size(), 2u);  // the old one is left as it was
  const auto second = run_once(false);
  EXPECT_EQ(second.compiles, 0u);
  EXPECT_EQ(second.cache_loads, 1u);
  EXPECT_TRUE(test::cache::take_cache_notes().empty());
}

// A kernel whose compiled module fails the interface check (its body
// declares shared memory its description does not have: a generator and a
// description that drifted apart) cannot be built: the launch fails with a
// Compile fault naming the kernel and the check, and nothing is stored, so
// no later run can load it.
TEST_F(KernelCache, AFreshModuleThatFailsItsCheckIsAnErrorAndIsNotStored) {
  if (!GpuClient::open(Backend::Vulkan, {DeviceSelector::Kind::Cpu, 0})) {
    LMX_MISSING("no Vulkan CPU device");
    return;
  }
  KernelSpec rogue = scale_spec(false);
  rogue.name = "cache_rogue";
  rogue.body = R"(
shared float rogue_tile[64];
void kernel_main() {
  uint i = gl_GlobalInvocationID.x;
  rogue_tile[gl_LocalInvocationID.x] = bias;
  barrier();
  if (i < n) data[i] = data[i] * FACTOR * gain[i] + rogue_tile[63u - gl_LocalInvocationID.x];
}
)";
  fs::remove_all(dir_ / "kernels");
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    auto client = GpuClient::open(Backend::Vulkan, {DeviceSelector::Kind::Cpu, 0});
    ASSERT_TRUE(client.has_value());
    const GpuBuffer buf = test::upload(*client, std::vector<float>{1.0f, 2.0f});
    const GpuBuffer gain = test::upload(*client, std::vector<float>{1.0f, 1.0f});
    const BufferView views[] = {buf.whole(), gain.whole()};
    const ScalarValue scalars[] = {uint32_t{2}, 0.0f};
    const auto launched = client->launch(rogue, {1, 1, 1}, views, scalars);
    ASSERT_FALSE(launched.has_value());
    EXPECT_EQ(launched.error().kind(), GpuFault::Kind::Compile);
    const std::string chain = launched.error().chain();
    EXPECT_NE(chain.find("kernel cache_rogue's compiled module fails the interface check: the "
                         "module declares shared memory rogue_tile, which kernel cache_rogue "
                         "does not have"),
              std::string::npos)
        << chain;
    EXPECT_FALSE(fs::exists(dir_ / "kernels") && !entries().empty());
  }
}

// A write that fails is noted with its path, and the run goes on with the
// kernel it compiled.
TEST_F(KernelCache, WritesThatCannotSucceedAreNoted) {
  auto probe = GpuClient::open(Backend::Vulkan, {DeviceSelector::Kind::Cpu, 0});
  if (!probe) {
    LMX_MISSING("no Vulkan CPU device");
    return;
  }
  const fs::path plain = entry_file(*probe, true);
  fs::remove_all(dir_ / "kernels");
  // A directory where the entry goes: the rename into place fails.
  fs::create_directories(plain / "inside");
  test::cache::take_cache_notes();
  EXPECT_EQ(run_once(true).compiles, 1u);
  EXPECT_TRUE(noted(test::cache::take_cache_notes(), CacheNote::Kind::WriteFailed, plain));
  // So the next run compiles it again; with the directory gone it is stored.
  EXPECT_EQ(run_once(true).compiles, 1u);
  fs::remove_all(plain);
  EXPECT_EQ(run_once(true).compiles, 1u);
  EXPECT_EQ(run_once(true).cache_loads, 1u);
}

// Temporary files of writers that ended before renaming them are removed;
// those of a writer still at work are kept, and so are those of a writer
// whose process id means nothing here (another PID namespace: a container
// sharing the cache), until they are old.
TEST(CacheLeftovers, DeadWritersFilesGoLiveOnesStay) {
  const fs::path dir = test::cache::kernel_cache_dir();
  fs::create_directories(dir / "kernels");
  fs::create_directories(dir / "pipelines");
  // A process id that is not running: a child that has ended and been reaped.
  const pid_t gone = ::fork();
  if (gone == 0) ::_exit(0);
  ASSERT_GT(gone, 0);
  ::waitpid(gone, nullptr, 0);
  // The names writers of this process give, read back.
  const auto mine = cache::temporary_writer(cache::temporary_name("x.bin"));
  ASSERT_TRUE(mine.has_value());
  EXPECT_EQ(mine->pid, ::getpid());
  ASSERT_EQ(mine->origin, cache::writer_origin());
  ASSERT_NE(mine->origin, 0u) << "no /proc: no writer could be judged by its process";

  const auto now = std::chrono::system_clock::now();
  const auto hex = [](uint64_t v) {
    char out[17];
    std::snprintf(out, sizeof out, "%016llx", static_cast<unsigned long long>(v));
    return std::string(out);
  };
  const std::string here = hex(cache::writer_origin());
  const std::string elsewhere = hex(cache::writer_origin() ^ 0x5a5a);
  const std::string me = std::to_string(::getpid());
  const std::string dead = std::to_string(gone);
  const struct {
    const char* folder;
    std::string name;
    std::chrono::seconds age;
    bool removed;
  } cases[] = {
      {"kernels", ".tmp-a.bin-" + here + "-" + dead + "-0-77", std::chrono::seconds(60), true},
      {"pipelines", ".tmp-p.bin-" + here + "-" + dead + "-3-1", std::chrono::seconds(60), true},
      {"kernels", ".tmp-b.bin-" + here + "-" + dead + "-1-78", std::chrono::seconds(0), false},
      {"kernels", ".tmp-c.bin-" + here + "-" + me + "-2-79", std::chrono::seconds(60), false},
      {"kernels", ".tmp-d.bin-" + here + "-" + me + "-3-80", std::chrono::hours(2), true},
      {"kernels", ".tmp-f.bin-" + elsewhere + "-" + dead + "-4-81", std::chrono::seconds(60),
       false},
      {"kernels", ".tmp-g.bin-" + elsewhere + "-" + dead + "-5-82", std::chrono::hours(2), true},
      // A name of an older writer, which does not say where it ran.
      {"kernels", ".tmp-h.bin-" + dead + "-6-83", std::chrono::seconds(60), false},
      {"kernels", "e.bin", std::chrono::hours(2), false},
  };
  for (const auto& c : cases) {
    const fs::path p = dir / c.folder / c.name;
    std::ofstream(p) << "partial";
    fs::last_write_time(p, fs::file_time_type::clock::now() - c.age);
  }
  test::cache::take_cache_notes();
  EXPECT_EQ(remove_cache_leftovers(dir, now), 4u);
  for (const auto& c : cases) {
    EXPECT_EQ(fs::exists(dir / c.folder / c.name), !c.removed) << c.name;
  }
  const auto notes = test::cache::take_cache_notes();
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].kind, CacheNote::Kind::LeftoversRemoved);
  EXPECT_EQ(remove_cache_leftovers(dir, now), 0u);
  EXPECT_TRUE(test::cache::take_cache_notes().empty());
}

}  // namespace
}  // namespace lumivex::gpu
