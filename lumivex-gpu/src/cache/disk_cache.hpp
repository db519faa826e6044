// On-disk store of compiled kernels (SPIR-V, PTX) under <dir>/kernels/, and
// of other compiled state in folders beside it (the Vulkan pipeline caches
// under <dir>/pipelines/), all in one entry format.
//
// Owns: the entry format and its files. Depends on:
// types.hpp, config.hpp (the observer), cache_dir.hpp (every file is reached
// through an open directory, never by following a link). Thread safety:
// stateless functions; concurrent writers of one entry are safe because
// entries are written to a private temporary file and renamed into place. A
// bad entry (foreign, truncated, corrupted, another key's) is a miss, never an
// error, and is noted as damaged; a write that fails is noted; a directory or entry that someone
// else could have made is also told to the observer (by default the configuration's
// on_untrusted_cache).
//
// What an entry is trusted for: its header and checksum say the bytes are
// whole and were stored under this key; the compiler's checks say the code
// is no larger than what it makes of the kernel, declares the kernel's own
// interface and no other, costs a driver no more than the kernel's text
// allows, and validates (compile/kernel_build.cpp,
// codegen/spirv_interface.hpp). Code that computes something else through
// that same interface cannot be told from the kernel's own without
// compiling the kernel again, which is the cost the cache exists to save:
// the files are trusted as the user's own (cache_dir.hpp refuses what
// others could have written), and the checks stop damage and mix-ups, not
// a forger with the user's rights.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "lumivex/gpu/cache_dir.hpp"
#include "lumivex/gpu/config.hpp"
#include "lumivex/gpu/types.hpp"

namespace lumivex::gpu::cache {

// Key of one cache entry: covers the generated source, back end, device
// identity, compiler identity and options, and the entry format.
KernelKey disk_cache_key(Backend backend, const std::string& device_identity,
                         const std::string& compiler_identity, const std::string& source);

inline constexpr const char* kKernelFolder = "kernels";
inline constexpr const char* kPipelineFolder = "pipelines";

std::filesystem::path disk_cache_path(const std::filesystem::path& dir, const KernelKey& key,
                                      const char* folder = kKernelFolder);

// The most bytes any entry's payload may have.
inline constexpr uint64_t kMaxPayload = 64ull << 20;

// The payload of a valid entry, or nothing. An entry whose file is longer
// than a header and `max_payload` is refused (noted as damaged) before
// anything of it is read. `kernel` names the kernel whose entry it is in the
// notes (empty for other entries).
std::optional<std::vector<std::byte>> disk_cache_load(const std::filesystem::path& dir,
                                                      const KernelKey& key,
                                                      const char* folder = kKernelFolder);
std::optional<std::vector<std::byte>> disk_cache_load(const std::filesystem::path& dir,
                                                      const KernelKey& key, const char* folder,
                                                      const UntrustedCacheObserver& observer,
                                                      uint64_t max_payload = kMaxPayload,
                                                      const std::string& kernel = {});

// Tells the configuration's on_cache_note, if any; never throws.
void note_cache(CacheNote::Kind kind, const Error& what, const std::string& kernel = {});

// Stores a payload; a failure is only noted (the cache only saves time)
// and told by false.
bool disk_cache_store(const std::filesystem::path& dir, const KernelKey& key,
                      std::span<const std::byte> payload, const char* folder = kKernelFolder);
bool disk_cache_store(const std::filesystem::path& dir, const KernelKey& key,
                      std::span<const std::byte> payload, const char* folder,
                      const UntrustedCacheObserver& observer);

}  // namespace lumivex::gpu::cache
