#include "cache/copy_job.hpp"

#include <sys/file.h>

#include <charconv>
#include <cstring>
#include <memory>
#include <string_view>

#include "backend.hpp"
#include "cache/disk_cache.hpp"
#include "compile_thread.hpp"
#include "kernel_build.hpp"
#include "lumivex/gpu/cache_dir.hpp"
#include "lumivex/gpu/config.hpp"

namespace lumivex::gpu::detail {
namespace {

constexpr std::string_view kJobMagic = "lumivex-copy-job/1\n";

// Each field as its length in decimal, a new line, then its bytes.
void put(std::string& out, std::string_view field) {
  out += std::to_string(field.size());
  out += '\n';
  out += field;
}

std::optional<std::string_view> take(std::string_view& in) {
  const size_t end = in.find('\n');
  if (end == std::string_view::npos || end == 0 || end > 20) return std::nullopt;
  size_t length = 0;
  const auto [p, ec] = std::from_chars(in.data(), in.data() + end, length);
  if (ec != std::errc() || p != in.data() + end || length > in.size() - end - 1) {
    return std::nullopt;
  }
  std::string_view field = in.substr(end + 1, length);
  in.remove_prefix(end + 1 + length);
  return field;
}

std::optional<KernelKey> key_from_hex(std::string_view hex) {
  if (hex.size() != 32) return std::nullopt;
  KernelKey key;
  for (auto [half, text] : {std::pair{&key.high, hex.substr(0, 16)}, {&key.low, hex.substr(16)}}) {
    const auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), *half, 16);
    if (ec != std::errc() || p != text.data() + text.size()) return std::nullopt;
  }
  return key;
}

// Ten minutes: the largest kernel's optimised compile takes seconds, and a
// niced helper on a loaded machine may take minutes over it.
constexpr std::chrono::minutes kCompileBound{10};

}  // namespace

std::string encode_copy_job(const CopyJob& job) {
  std::string out(kJobMagic);
  put(out, job.dir.string());
  put(out, job.plain_key.hex());
  put(out, job.copy_key.hex());
  put(out, job.kernel);
  put(out, job.source);
  return out;
}

std::optional<CopyJob> decode_copy_job(std::span<const std::byte> bytes) {
  std::string_view in(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (!in.starts_with(kJobMagic)) return std::nullopt;
  in.remove_prefix(kJobMagic.size());
  auto dir = take(in);
  auto plain = dir ? take(in) : std::nullopt;
  auto copy = plain ? take(in) : std::nullopt;
  auto kernel = copy ? take(in) : std::nullopt;
  auto source = kernel ? take(in) : std::nullopt;
  if (!source || !in.empty() || dir->empty()) return std::nullopt;
  auto plain_key = key_from_hex(*plain);
  auto copy_key = key_from_hex(*copy);
  if (!plain_key || !copy_key) return std::nullopt;
  return CopyJob{std::filesystem::path(*dir), *plain_key, *copy_key, std::string(*kernel),
                 std::string(*source)};
}

CopyOutcome make_optimised_copy(const CopyJob& job) {
  auto top = CacheDir::open(job.dir);
  if (!top) return CopyOutcome::NoPlainEntry;
  auto entries = top->subdir(kKernelFolder, false);
  if (!entries) return CopyOutcome::NoPlainEntry;
  // Turns: one copy compile per cache directory at a time, and a copy that
  // someone else made meanwhile is found made. The lock goes with the
  // process, however it ends.
  while (::flock(entries->fd(), LOCK_EX) != 0) {
    if (errno != EINTR) break;
  }
  if (disk_cache_load(job.dir, job.copy_key)) return CopyOutcome::AlreadyThere;
  if (!disk_cache_load(job.dir, job.plain_key)) return CopyOutcome::NoPlainEntry;

  const Compiler& compiler = vulkan_compiler();
  if (!set_up_compiler(compiler)) return CopyOutcome::CompileFailed;
  KernelSpec spec;
  spec.name = job.kernel;
  auto blob = std::make_shared<GpuResult<std::vector<std::byte>>>(
      fault(GpuFault::Kind::Compile, "the copy's compile did not run"));
  auto source = std::make_shared<const std::string>(job.source);
  auto owned_spec = std::make_shared<const KernelSpec>(spec);
  auto ran = run_with_stack(runtime_config().compile_thread_stack,
                            {"the optimised copy of kernel " + job.kernel,
                             [blob, source, owned_spec, &compiler] {
                               *blob = compiler.compile_optimised(*owned_spec, *source);
                             }},
                            kCompileBound);
  if (!ran || !*blob) return CopyOutcome::CompileFailed;
  // Not the usual store: that would make the folders of a cache removed
  // since.
  if (!disk_cache_load(job.dir, job.plain_key)) return CopyOutcome::NoPlainEntry;
  if (!disk_cache_store_existing(job.dir, job.copy_key, **blob)) return CopyOutcome::NotStored;
  return CopyOutcome::Stored;
}

}  // namespace lumivex::gpu::detail
