#include "cache/disk_cache.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xxhash.h>

#include <cstdint>
#include <cstring>
#include <random>

namespace lumivex::gpu::detail {
namespace {

constexpr char kMagic[4] = {'L', 'M', 'X', 'K'};
constexpr uint32_t kFormatVersion = 1;
constexpr uint64_t kMaxPayload = 64ull << 20;

// Entry layout, little-endian as the host writes it:
//   magic[4] version:u32 key.high:u64 key.low:u64 length:u64 checksum:u64 payload[length]
struct Header {
  char magic[4];
  uint32_t version;
  uint64_t key_high;
  uint64_t key_low;
  uint64_t length;
  uint64_t checksum;
};
static_assert(sizeof(Header) == 40);

// Closes a descriptor on every path.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

bool read_all(int fd, void* data, size_t n) {
  auto* p = static_cast<char*>(data);
  while (n > 0) {
    const ssize_t r = ::read(fd, p, n);
    if (r <= 0) return false;
    p += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

bool write_all(int fd, const void* data, size_t n) {
  const auto* p = static_cast<const char*>(data);
  while (n > 0) {
    const ssize_t r = ::write(fd, p, n);
    if (r <= 0) return false;
    p += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

}  // namespace

KernelKey disk_cache_key(Backend backend, const std::string& device_identity,
                         const std::string& compiler_identity, const std::string& source) {
  XXH3_state_t* st = XXH3_createState();
  XXH3_128bits_reset_withSeed(st, 0);
  const std::string head = "lumivex-kernel-cache/" + std::to_string(kFormatVersion) + "\n" +
                           backend_name(backend) + "\n" + device_identity + "\n" +
                           compiler_identity + "\n";
  XXH3_128bits_update(st, head.data(), head.size());
  XXH3_128bits_update(st, source.data(), source.size());
  const XXH128_hash_t h = XXH3_128bits_digest(st);
  XXH3_freeState(st);
  return KernelKey{h.high64, h.low64};
}

std::filesystem::path disk_cache_path(const std::filesystem::path& dir, const KernelKey& key,
                                      const char* folder) {
  return dir / folder / (key.hex() + ".bin");
}

std::optional<std::vector<std::byte>> disk_cache_load(const std::filesystem::path& dir,
                                                      const KernelKey& key, const char* folder) {
  const auto path = disk_cache_path(dir, key, folder);
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (fd.get() < 0) return std::nullopt;
  Header h{};
  if (!read_all(fd.get(), &h, sizeof h)) return std::nullopt;
  if (std::memcmp(h.magic, kMagic, 4) != 0 || h.version != kFormatVersion ||
      h.key_high != key.high || h.key_low != key.low || h.length == 0 || h.length > kMaxPayload) {
    return std::nullopt;
  }
  std::vector<std::byte> payload(h.length);
  if (!read_all(fd.get(), payload.data(), payload.size())) return std::nullopt;
  char extra;
  if (::read(fd.get(), &extra, 1) != 0) return std::nullopt;  // trailing bytes: not ours
  if (XXH3_64bits(payload.data(), payload.size()) != h.checksum) return std::nullopt;
  return payload;
}

void disk_cache_store(const std::filesystem::path& dir, const KernelKey& key,
                      std::span<const std::byte> payload, const char* folder) {
  std::error_code ec;
  const auto sub = dir / folder;
  std::filesystem::create_directories(sub, ec);
  if (ec) return;
  ::chmod(sub.c_str(), 0700);
  const auto final_path = disk_cache_path(dir, key, folder);
  std::random_device rd;
  const auto tmp = sub / (".tmp-" + key.hex() + "-" + std::to_string(rd()));
  {
    Fd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (fd.get() < 0) return;
    Header h{};
    std::memcpy(h.magic, kMagic, 4);
    h.version = kFormatVersion;
    h.key_high = key.high;
    h.key_low = key.low;
    h.length = payload.size();
    h.checksum = XXH3_64bits(payload.data(), payload.size());
    if (!write_all(fd.get(), &h, sizeof h) ||
        !write_all(fd.get(), payload.data(), payload.size())) {
      ::unlink(tmp.c_str());
      return;
    }
  }
  if (::rename(tmp.c_str(), final_path.c_str()) != 0) ::unlink(tmp.c_str());
}

}  // namespace lumivex::gpu::detail
