/*
 * Packs a payload behind a fixed header into one file per key, and unpacks it again only when the
 * header and checksum agree with the key asked for and the bytes found. Loads and stores both open
 * the entry folder first, then reach the file by a name made from the key. A load creates nothing
 * and turns whatever goes wrong into a miss; a store makes missing folders and answers false on
 * failure. Refusals go to the untrusted-cache observer, while damage and failed writes also become
 * cache notes.
 */
#include "cache/disk_cache.hpp"

#include <sys/stat.h>
#include <xxhash.h>

#include <cstdint>
#include <cstring>

#include "lumivex/gpu/cache_dir.hpp"
#include "lumivex/gpu/config.hpp"

namespace lumivex::gpu::cache {
namespace {

// Four bytes with no terminating zero, so they are copied and compared by length, never as a
// string.
constexpr char kMagic[4] = {'L', 'M', 'X', 'K'};
// The layout of an entry's file, in its header; what a kernel's entry holds
// is versioned in its key (kKernelEntryVersion), so a change there does not
// make the pipeline caches' files, whose keys do not carry it, damaged.
constexpr uint32_t kFormatVersion = 1;

// Entry layout, little-endian as the host writes it:
//   magic[4] version:u32 key.high:u64 key.low:u64 length:u64 checksum:u64 payload[length]
struct Header {
  char magic[4];
  uint32_t version;
  uint64_t key_high;
  uint64_t key_low;
  // Counts the payload alone, without the header's 40 bytes.
  uint64_t length;
  // Covers the payload alone; a load compares the other header fields with expected values one by
  // one.
  uint64_t checksum;
};
// 4 + 4 + 4 * 8 = 40, so the struct has no padding and can be copied to and from the file's bytes
// whole. A changed field needs a new kFormatVersion, or older files would be misread.
static_assert(sizeof(Header) == 40);

std::string entry_name(const KernelKey& key) { return key.hex() + ".bin"; }

// <dir>/<folder>, opened without following links; created (with dir itself,
// whose parent must exist) when asked.
CacheResult<CacheDir> entries_dir(const std::filesystem::path& dir, const char* folder,
                                  bool create) {
  auto top = CacheDir::open(dir);
  // Only a missing directory is made; another refusal is returned as it is. The result of mkdir is
  // not needed, because another process may have made the directory first: the second open
  // decides.
  if (!top && create && top.error().kind == CacheRefusal::Kind::Missing) {
    ::mkdir(dir.c_str(), 0700);
    top = CacheDir::open(dir);
  }
  if (!top) return std::unexpected(top.error());
  return top->subdir(folder, create);
}

// Returns nullopt so that a failed check can note the damage and end the load in a single return
// statement.
std::nullopt_t damaged(const std::filesystem::path& path, const std::string& why,
                       const std::string& kernel) {
  note_cache(CacheNote::Kind::Damaged, Error("\"" + path.string() + "\" is damaged: " + why),
             kernel);
  return std::nullopt;
}

std::optional<std::vector<std::byte>> load_from(const CacheDir& entries, const KernelKey& key,
                                                const UntrustedCacheObserver& observer,
                                                const std::string& kernel) {
  // The limit is 40 + 67108864 = 67108904 bytes, the largest file a valid entry can have.
  auto bytes = entries.read(entry_name(key), sizeof(Header) + kMaxPayload);
  if (!bytes) {
    report_untrusted(bytes.error(), observer);
    // A file that is there but cannot be read whole is passed over like a
    // damaged one.
    if (bytes.error().kind == CacheRefusal::Kind::Failed) {
      note_cache(CacheNote::Kind::Damaged, bytes.error().error, kernel);
    }
    return std::nullopt;
  }
  const std::filesystem::path path = entries.path() / entry_name(key);
  Header h{};
  // Must come before the copy below, which reads a full header from the buffer.
  if (bytes->size() < sizeof h) {
    return damaged(
        path,
        "it is " + std::to_string(bytes->size()) + " bytes long, shorter than an entry's header",
        kernel);
  }
  std::memcpy(&h, bytes->data(), sizeof h);
  if (std::memcmp(h.magic, kMagic, 4) != 0) return damaged(path, "it is not a cache entry", kernel);
  // Checked before the key and length, since another version may lay out those fields differently.
  if (h.version != kFormatVersion) {
    return damaged(path,
                   "it is in entry format " + std::to_string(h.version) + ", not " +
                       std::to_string(kFormatVersion),
                   kernel);
  }
  // The key is checked, not only the checksum: an entry copied from another
  // kernel's file has a valid checksum over the wrong code.
  if (h.key_high != key.high || h.key_low != key.low) {
    return damaged(path,
                   "it holds the entry " + KernelKey{.high = h.key_high, .low = h.key_low}.hex(),
                   kernel);
  }
  // Cannot wrap below zero, as the size was found to be at least a header's. A file of 140 bytes
  // holds 100, so a header that says 96 or 104 is refused, and so is a length of zero.
  const uint64_t held = bytes->size() - sizeof h;
  if (h.length == 0 || h.length > kMaxPayload || h.length != held) {
    return damaged(path,
                   "its header promises " + std::to_string(h.length) + " bytes and it holds " +
                       std::to_string(held),
                   kernel);
  }
  std::vector<std::byte> payload(bytes->begin() + sizeof h, bytes->end());
  // Comes last because it reads the whole payload; the cheaper header checks have already turned
  // away files that cannot match.
  if (XXH3_64bits(payload.data(), payload.size()) != h.checksum) {
    return damaged(path, "its checksum does not match its content", kernel);
  }
  return payload;
}

bool store_into(const CacheDir& entries, const KernelKey& key, std::span<const std::byte> payload,
                const UntrustedCacheObserver& observer) {
  Header h{};
  std::memcpy(h.magic, kMagic, 4);
  h.version = kFormatVersion;
  h.key_high = key.high;
  h.key_low = key.low;
  h.length = payload.size();
  h.checksum = XXH3_64bits(payload.data(), payload.size());
  // Header and payload go into one buffer, so the entry is handed over in a single write call.
  std::vector<std::byte> entry(sizeof h + payload.size());
  std::memcpy(entry.data(), &h, sizeof h);
  // An empty span may have a null data pointer, which memcpy must not be given even for zero
  // bytes.
  if (!payload.empty()) std::memcpy(entry.data() + sizeof h, payload.data(), payload.size());
  if (auto written = entries.write(entry_name(key), entry); !written) {
    report_untrusted(written.error(), observer);
    if (written.error().kind == CacheRefusal::Kind::Failed) {
      note_cache(CacheNote::Kind::WriteFailed, written.error().error);
    }
    return false;
  }
  return true;
}

}  // namespace

void note_cache(CacheNote::Kind kind, const Error& what, const std::string& kernel) {
  const CacheNoteObserver& observer = runtime_config().on_cache_note;
  if (!observer) return;
  try {
    observer(CacheNote{.kind = kind, .what = what, .kernel = kernel});
  } catch (...) {
    // An observer that fails only loses its note.
  }
}

// Hashes a head of newline-ended fields, then the source. The newlines keep neighbouring fields
// apart: "ab" and "c" give "ab\nc\n", "a" and "bc" give "a\nbc\n". The fixed seed gives the same
// key in every process; changing the order or the text of the head turns existing entries into
// misses.
KernelKey disk_cache_key(Backend backend, const std::string& device_identity,
                         const std::string& compiler_identity, const std::string& source) {
  XXH3_state_t* st = XXH3_createState();
  XXH3_128bits_reset_withSeed(st, 0);
  const std::string head = "lumivex-kernel-cache/" + std::to_string(kKernelEntryVersion) + "\n" +
                           backend_name(backend) + "\n" + device_identity + "\n" +
                           compiler_identity + "\n";
  XXH3_128bits_update(st, head.data(), head.size());
  XXH3_128bits_update(st, source.data(), source.size());
  const XXH128_hash_t h = XXH3_128bits_digest(st);
  XXH3_freeState(st);
  return KernelKey{.high = h.high64, .low = h.low64};
}

// Only composes the path; loads and stores go through open directories instead.
std::filesystem::path disk_cache_path(const std::filesystem::path& dir, const KernelKey& key,
                                      const char* folder) {
  return dir / folder / entry_name(key);
}

// Passes no kernel name, so damage notes from this overload carry an empty one.
std::optional<std::vector<std::byte>> disk_cache_load(const std::filesystem::path& dir,
                                                      const KernelKey& key, const char* folder) {
  return disk_cache_load(dir, key, folder, runtime_config().on_untrusted_cache);
}

std::optional<std::vector<std::byte>> disk_cache_load(const std::filesystem::path& dir,
                                                      const KernelKey& key, const char* folder,
                                                      const UntrustedCacheObserver& observer,
                                                      const std::string& kernel) {
  // Nothing is created here: a cache that does not exist is a miss and stays absent.
  auto entries = entries_dir(dir, folder, false);
  if (!entries) {
    report_untrusted(entries.error(), observer);
    return std::nullopt;
  }
  return load_from(*entries, key, observer, kernel);
}

bool disk_cache_store(const std::filesystem::path& dir, const KernelKey& key,
                      std::span<const std::byte> payload, const char* folder) {
  return disk_cache_store(dir, key, payload, folder, runtime_config().on_untrusted_cache);
}

bool disk_cache_store(const std::filesystem::path& dir, const KernelKey& key,
                      std::span<const std::byte> payload, const char* folder,
                      const UntrustedCacheObserver& observer) {
  auto entries = entries_dir(dir, folder, true);
  if (!entries) {
    report_untrusted(entries.error(), observer);
    // Other kinds of refusal reach the observer only; the store answers false either way.
    if (entries.error().kind == CacheRefusal::Kind::Failed) {
      note_cache(CacheNote::Kind::WriteFailed, entries.error().error);
    }
    return false;
  }
  return store_into(*entries, key, payload, observer);
}

}  // namespace lumivex::gpu::cache
