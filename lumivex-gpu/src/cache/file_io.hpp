// Moving a whole buffer through a file descriptor: interrupted and partial
// transfers are retried, and a transfer that stops says why, the system's
// error when there is one, or how far it got when the file simply ended (a
// short transfer sets no errno, so a stale one must not be reported).
//
// Owns: read_exactly, write_exactly. Depends on: cache_dir.hpp (the refusal
// type); POSIX. Thread safety: one call per descriptor at a time.
#pragma once

#include <cstddef>
#include <filesystem>
#include <span>

#include "lumivex/gpu/cache_dir.hpp"

namespace lumivex::gpu::cache {

// Fills `out` from fd; a Failed refusal naming `path` otherwise.
CacheResult<void> read_exactly(int fd, std::span<std::byte> out, const std::filesystem::path& path);

// Writes all of `bytes` to fd; a Failed refusal naming `path` otherwise.
CacheResult<void> write_exactly(int fd, std::span<const std::byte> bytes,
                                const std::filesystem::path& path);

}  // namespace lumivex::gpu::cache
