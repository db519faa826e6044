#include "cache/temp_names.hpp"

#include <fcntl.h>
#include <unistd.h>
#include <xxhash.h>

#include <array>
#include <atomic>
#include <charconv>
#include <cstdio>
#include <random>
#include <vector>

namespace lumivex::gpu::cache {
namespace {

constexpr std::string_view kPrefix = ".tmp-";

// The whole of a small /proc file or link; empty when it cannot be read.
std::string proc_text(const char* path, bool link) {
  std::array<char, 256> buf{};
  ssize_t n = -1;
  if (link) {
    n = ::readlink(path, buf.data(), buf.size());
  } else {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    n = ::read(fd, buf.data(), buf.size());
    ::close(fd);
  }
  if (n <= 0 || static_cast<size_t>(n) >= buf.size()) return {};
  return std::string(buf.data(), static_cast<size_t>(n));
}

uint64_t find_origin() {
  // The boot, so a cache shared between machines (a network file system)
  // does not take another machine's namespace for ours: the initial
  // namespace has the same number on every machine.
  const std::string boot = proc_text("/proc/sys/kernel/random/boot_id", false);
  const std::string pid_ns = proc_text("/proc/self/ns/pid", true);
  if (boot.empty() || pid_ns.empty()) return 0;
  const std::string both = boot + "|" + pid_ns;
  const uint64_t digest = XXH3_64bits(both.data(), both.size());
  return digest == 0 ? 1 : digest;
}

// Splits the last dash-separated field off `rest`.
std::optional<std::string_view> last_field(std::string_view& rest) {
  const size_t dash = rest.rfind('-');
  if (dash == std::string_view::npos) return std::nullopt;
  std::string_view field = rest.substr(dash + 1);
  rest = rest.substr(0, dash);
  return field;
}

template <class T>
std::optional<T> number(std::string_view text, int base) {
  T value{};
  const auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (text.empty() || ec != std::errc() || p != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

uint64_t writer_origin() {
  // Fixed for the process's life: a process does not change its PID
  // namespace (unshare affects only its children).
  static const uint64_t origin = find_origin();
  return origin;
}

std::string temporary_name(std::string_view name) {
  static std::atomic<uint64_t> counter{0};
  thread_local std::mt19937_64 random{std::random_device{}()};
  char origin[17];
  std::snprintf(origin, sizeof origin, "%016llx", static_cast<unsigned long long>(writer_origin()));
  return std::string(kPrefix) + std::string(name) + "-" + origin + "-" +
         std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1)) + "-" +
         std::to_string(random() & 0xffffffffu);
}

std::optional<TemporaryWriter> temporary_writer(std::string_view file_name) {
  if (!file_name.starts_with(kPrefix)) return std::nullopt;
  std::string_view rest = file_name.substr(kPrefix.size());
  // Random and counter, then the process id, then the origin (which an
  // older writer's name lacks: the name field before it is no 16-digit
  // number, or the field is simply missing).
  for (int i = 0; i < 2; ++i) {
    if (!last_field(rest)) return std::nullopt;
  }
  const auto pid_text = last_field(rest);
  if (!pid_text) return std::nullopt;
  const auto pid = number<pid_t>(*pid_text, 10);
  if (!pid || *pid <= 0) return std::nullopt;
  TemporaryWriter writer{.origin = 0, .pid = *pid};
  if (const auto origin_text = last_field(rest); origin_text && origin_text->size() == 16) {
    writer.origin = number<uint64_t>(*origin_text, 16).value_or(0);
  }
  return writer;
}

}  // namespace lumivex::gpu::cache
