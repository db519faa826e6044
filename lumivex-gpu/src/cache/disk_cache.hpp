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
// What an entry is trusted for: that its bytes are the ones this build stored
// under this key. Its file is no longer than a header and the largest payload
// (checked before anything is read), its header is this format's, names this
// key and gives the payload's length, and the payload's checksum matches;
// then it is used as it is. That refuses damage (flipped bits, a file cut
// short or padded), another build's entry (the key covers the generated
// source, the compiler, the device and kKernelEntryVersion) and another
// kernel's entry put in this one's place (its header names its own key). The
// code itself was checked once, when the compiler made it and before it was
// stored (backend::Compiler::check_compiled: for SPIR-V the interface against
// the kernel's description and the validator); a load checks it no more. A
// forger with the user's rights, who can write an entry with a right header
// and checksum over other code, is out of scope, as for the driver's own
// shader cache and the Vulkan pipeline caches beside the kernels: the files
// are trusted as the user's own (cache_dir.hpp refuses what another user
// could have written), and no check of a module could tell other code through
// the kernel's own interface from the kernel's without compiling it again,
// which is the cost the cache saves.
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

// Key of one kernel's entry: covers the generated source, back end, device
// identity, compiler identity and options, and the version of what a
// kernel's entry is (kKernelEntryVersion).
KernelKey disk_cache_key(Backend backend, const std::string& device_identity,
                         const std::string& compiler_identity, const std::string& source);

// 2: entries whose module the compiler checked in full before storing it,
// trusted at a load on their header, key and checksum alone. Entries of 1
// were checked at every load instead; under keys of their own, they are
// never read now: each is a plain miss, without a note, and the kernel is
// built and stored again.
inline constexpr uint32_t kKernelEntryVersion = 2;

inline constexpr const char* kKernelFolder = "kernels";
inline constexpr const char* kPipelineFolder = "pipelines";

std::filesystem::path disk_cache_path(const std::filesystem::path& dir, const KernelKey& key,
                                      const char* folder = kKernelFolder);

// The most bytes any entry's payload may have.
inline constexpr uint64_t kMaxPayload = 64ull << 20;

// The payload of a valid entry, or nothing. An entry whose file is longer
// than a header and kMaxPayload is refused (noted as damaged) before
// anything of it is read. `kernel` names the kernel whose entry it is in the
// notes (empty for other entries).
std::optional<std::vector<std::byte>> disk_cache_load(const std::filesystem::path& dir,
                                                      const KernelKey& key,
                                                      const char* folder = kKernelFolder);
std::optional<std::vector<std::byte>> disk_cache_load(const std::filesystem::path& dir,
                                                      const KernelKey& key, const char* folder,
                                                      const UntrustedCacheObserver& observer,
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
