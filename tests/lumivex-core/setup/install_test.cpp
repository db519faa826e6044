// The once-per-process installation from the real environment. The
// environment is set here, before anything else in this program reads it,
// and only from this single thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <thread>

#include "lumivex/core/setup/cache.hpp"
#include "lumivex/core/setup/logging.hpp"
#include "lumivex/core/setup/stack.hpp"
#include "lumivex/core/setup/warmup.hpp"
#include "lumivex/gpu/config.hpp"
#include "support.hpp"

namespace lumivex::core {
namespace {

namespace fs = std::filesystem;

TEST(InstallOnce, CachesInTheNamedBaseAndConfiguresTheRuntime) {
  testing::TempDir tmp;
  const fs::path base = tmp.path() / "kc";
  ASSERT_EQ(::setenv(kCacheVar, ("  " + base.string() + "  ").c_str(), 1), 0);
  ASSERT_EQ(::unsetenv(kCodegenStackVar), 0);

  // The stack setting is read, never written.
  raise_codegen_stack_limit();
  EXPECT_EQ(std::getenv(kCodegenStackVar), nullptr);
  EXPECT_EQ(codegen_stack_size(), 16777216u);
  EXPECT_TRUE(codegen_stack_is_sufficient());

  // A stale directory of another build, to be tidied.
  fs::create_directories(base / "0123456789abcdef");
  testing::write_file(base / "0123456789abcdef" / ".lumivex-cache", "");
  testing::set_mtime(base / "0123456789abcdef",
                     std::chrono::system_clock::now() - std::chrono::days(8));
  testing::log_capture()->take();

  // Several creators at once: one installs, all see the same directory.
  std::optional<fs::path> seen[4];
  std::vector<std::thread> threads;
  for (auto& s : seen) threads.emplace_back([&s] { s = install_compilation_cache_once(); });
  for (auto& t : threads) t.join();

  const fs::path expected = base / "45bad0479c120f8b";
  for (const auto& s : seen) EXPECT_EQ(s, expected);
  EXPECT_EQ(install_compilation_cache_once(), expected);
  EXPECT_EQ(cache_dir(), expected);
  EXPECT_FALSE(fs::exists(base / "0123456789abcdef"));

  const auto& config = gpu::runtime_config();
  EXPECT_EQ(config.kernel_cache_dir, expected);
  EXPECT_EQ(config.tuning_cache_dir, expected);
  EXPECT_EQ(config.compile_thread_stack, 16777216u);

  const auto lines = testing::log_capture()->take();
  EXPECT_NE(std::ranges::find(lines, "lumivex_core::cache|info|caching compiled kernels path=\"" +
                                         expected.string() + "\""),
            lines.end());

  // The runtime's refusals reach the user as one WARN, however many there are.
  ASSERT_TRUE(config.on_untrusted_cache);
  config.on_untrusted_cache(Error("\"/x\" is a symbolic link"));
  config.on_untrusted_cache(Error("\"/y\" is a symbolic link"));
  const auto refused = testing::log_capture()->take();
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_TRUE(refused[0].starts_with("lumivex_core::cache|warning|the kernel cache holds"));
  EXPECT_TRUE(refused[0].ends_with("err=\"/x\" is a symbolic link")) << refused[0];
  EXPECT_NE(refused[0].find("skipping this entry"), std::string::npos) << refused[0];
  EXPECT_NE(refused[0].find(" path=\"/x\" "), std::string::npos) << refused[0];

  // The cache's notes: each kind once per process, a damaged entry and
  // leftovers removed at DEBUG, a write that failed at WARN with the path.
  ASSERT_TRUE(config.on_cache_note);
  using Note = gpu::CacheNote;
  for (const std::string entry : {"/k/a", "/k/b"}) {
    config.on_cache_note(Note{.kind = Note::Kind::Damaged,
                              .what = Error("\"" + entry +
                                            ".bin\" is damaged: its checksum does not match its "
                                            "content"),
                              .kernel = {}});
    config.on_cache_note(Note{.kind = Note::Kind::WriteFailed,
                              .what = Error("cannot write \"" + entry +
                                            ".bin\" after 0 of 9 bytes: No space left on device"),
                              .kernel = {}});
    config.on_cache_note(Note{.kind = Note::Kind::LeftoversRemoved,
                              .what = Error("2 files in \"" + entry + "\""),
                              .kernel = {}});
  }
  EXPECT_EQ(testing::log_capture()->take(),
            (std::vector<std::string>{
                "lumivex_core::cache|debug|a kernel cache entry is damaged, building the kernel "
                "again path=\"/k/a.bin\" err=\"/k/a.bin\" is damaged: its checksum does not "
                "match its content",
                "lumivex_core::cache|warning|cannot store a file in the kernel cache, later runs "
                "repeat the work it would save path=\"/k/a.bin\" err=cannot write \"/k/a.bin\" "
                "after 0 of 9 bytes: No space left on device",
                "lumivex_core::cache|debug|removed temporary files that writers of the kernel "
                "cache left behind err=2 files in \"/k/a\""}));

  // A kernel's entry refused (noted on a compile thread, which has no host
  // log): a WARN once per kernel, naming it and saying it was built again,
  // kept for the host's log and written there when the host next calls in
  // (a scope opens); a DEBUG event at once.
  struct Recorded final : logging::HostLog {
    std::vector<std::string> lines;
    void write(spdlog::level::level_enum level, std::string_view text) noexcept override {
      lines.push_back(std::string(spdlog::level::to_string_view(level).data()) + "|" +
                      std::string(text));
    }
  };
  for (const char* kernel : {"nlm_finish", "nlm_finish", "collab_fused"}) {
    config.on_cache_note(Note{.kind = Note::Kind::Damaged,
                              .what = Error("\"/k/" + std::string(kernel) +
                                            ".bin\" is damaged: the module declares an array of "
                                            "268435456 bytes"),
                              .kernel = kernel});
  }
  const auto damaged = testing::log_capture()->take();
  ASSERT_EQ(damaged.size(), 2u);
  EXPECT_TRUE(
      damaged[0].starts_with("lumivex_core::cache|debug|the kernel cache entry of kernel "
                             "nlm_finish is damaged"))
      << damaged[0];
  Recorded host;
  {
    const logging::HostLogScope scope(host);
    ASSERT_EQ(host.lines.size(), 2u);
    EXPECT_TRUE(host.lines[0].starts_with(
        "warning|the kernel cache entry of kernel nlm_finish is damaged or not the kernel's own, "
        "so the kernel was built again"))
        << host.lines[0];
    EXPECT_NE(host.lines[0].find(" path=\"/k/nlm_finish.bin\" "), std::string::npos)
        << host.lines[0];
    EXPECT_NE(host.lines[1].find("kernel collab_fused"), std::string::npos) << host.lines[1];
  }
  {
    const logging::HostLogScope again(host);
    EXPECT_EQ(host.lines.size(), 2u);  // told once
  }
  EXPECT_TRUE(testing::log_capture()->take().empty());

  // A kernel that did not compile has its source logged at DEBUG, apart
  // from the reason a script sees.
  ASSERT_TRUE(config.on_compile_failure);
  config.on_compile_failure(
      gpu::CompileFailure{.backend = gpu::Backend::Vulkan,
                          .kernel = "nlm_finish",
                          .source = "    1 | // kernel nlm_finish\n    2 | oops\n",
                          .reason = Error("compiling kernel nlm_finish failed")});
  EXPECT_EQ(testing::log_capture()->take(),
            std::vector<std::string>{
                "lumivex_core::kernels|debug|a kernel did not compile; its generated source "
                "follows kernel=nlm_finish accelerator=vulkan err=\"compiling kernel nlm_finish "
                "failed\" source=\n    1 | // kernel nlm_finish\n    2 | oops\n"});

  // The warm-up uses the installed directory.
  auto warm_up = WarmUp::begin(kernel_key_from_texts("options", "layout"));
  ASSERT_TRUE(warm_up.has_value());
  EXPECT_EQ(warm_up->stamp_path().parent_path(), expected);

  // Nothing can configure the runtime a second time.
  const auto again = set_runtime_config(tmp.path(), 16777216);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().kind(), CacheError::Kind::AlreadyConfigured);
}

}  // namespace
}  // namespace lumivex::core
