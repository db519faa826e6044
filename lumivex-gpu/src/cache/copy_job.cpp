/*
 * Turns a copy job into bytes and back, and decides whether this build may carry it out. The bytes
 * are a magic line and then seven length-prefixed fields in a fixed order, which encoder and
 * decoder must share. Decoding is all or nothing: a wrong magic, bad length, malformed key, empty
 * directory or leftover byte yields none.
 */
#include "cache/copy_job.hpp"

#include <charconv>
#include <string_view>
#include <utility>

#include "cache/disk_cache.hpp"

namespace lumivex::gpu::cache {
namespace {

// The format's number changes with the fields: a helper of another build
// refuses a job it cannot read whole instead of guessing at it.
constexpr std::string_view kJobMagic = "lumivex-copy-job/2\n";

// Each field as its length in decimal, a new line, then its bytes.
void put(std::string& out, std::string_view field) {
  // The field "abc" becomes 3, a new line and abc. As the length rules, a field may itself contain
  // new lines.
  out += std::to_string(field.size());
  out += '\n';
  out += field;
}

// Cuts one field off the front of `in`, which stays unchanged on failure. From "3\nabcX", end is 1
// and length 3, so abc is returned and X remains.
std::optional<std::string_view> take(std::string_view& in) {
  const size_t end = in.find('\n');
  // Twenty digits are enough for the largest 64-bit length, 18446744073709551615.
  if (end == std::string_view::npos || end == 0 || end > 20) return std::nullopt;
  size_t length = 0;
  const auto [p, ec] = std::from_chars(in.data(), in.data() + end, length);
  // Since end is below in.size(), the subtraction cannot wrap, whereas adding end to a huge length
  // could.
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

}  // namespace

std::string encode_copy_job(const CopyJob& job) {
  std::string out(kJobMagic);
  put(out, job.dir.string());
  put(out, job.plain_key.hex());
  put(out, job.copy_key.hex());
  put(out, job.device);
  put(out, job.compiler);
  put(out, job.kernel);
  put(out, job.source);
  return out;
}

std::optional<CopyJob> decode_copy_job(std::span<const std::byte> bytes) {
  std::string_view in(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (!in.starts_with(kJobMagic)) return std::nullopt;
  in.remove_prefix(kJobMagic.size());
  std::optional<std::string_view> fields[7];
  for (auto& field : fields) {
    field = take(in);
    if (!field) return std::nullopt;
  }
  // These names follow the order of the put calls in encode_copy_job; change both together.
  const auto& [dir, plain, copy, device, compiler, kernel, source] = fields;
  if (!in.empty() || dir->empty()) return std::nullopt;
  auto plain_key = key_from_hex(*plain);
  auto copy_key = key_from_hex(*copy);
  if (!plain_key || !copy_key) return std::nullopt;
  return CopyJob{.dir = std::filesystem::path(*dir),
                 .plain_key = *plain_key,
                 .copy_key = *copy_key,
                 .device = std::string(*device),
                 .compiler = std::string(*compiler),
                 .kernel = std::string(*kernel),
                 .source = std::string(*source)};
}

bool job_of_this_build(const CopyJob& job, const std::string& ours) {
  // Recomputing the key also refuses a job whose device or source does not belong to its copy key.
  return !ours.empty() && job.compiler == ours &&
         disk_cache_key(Backend::Vulkan, job.device, ours, job.source) == job.copy_key;
}

}  // namespace lumivex::gpu::cache
