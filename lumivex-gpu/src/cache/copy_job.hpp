// One optimised copy to make, as the process that compiled the kernel hands
// it to the helper program that makes it (cache/copy_process.hpp): its wire
// form, and whether this build is the one that may make it.
//
// Owns: the job's wire form. Depends on: disk_cache.hpp (the key); the
// compiler's identity is its caller's. Thread safety: pure functions.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "lumivex/gpu/types.hpp"

namespace lumivex::gpu::cache {

struct CopyJob {
  std::filesystem::path dir;  // the cache directory
  KernelKey plain_key;        // the entry the copy belongs beside
  KernelKey copy_key;         // the copy's own entry
  std::string device;         // the device's identity, part of both keys
  std::string compiler;       // the optimised compile's identity, part of copy_key
  std::string kernel;         // the description's name, for the compiler's messages
  std::string source;         // the generated source of both forms
};

std::string encode_copy_job(const CopyJob& job);
// None when the bytes are not one whole job of this job format (a helper of
// an older or newer build of the plug-in gets none).
std::optional<CopyJob> decode_copy_job(std::span<const std::byte> bytes);

// Whether this build's compiler, whose optimised compile's identity is
// `ours` (the helper gives it), makes what the job's copy key names: the
// job's compiler is this one, and the key is the one its identity, the
// device's and the source give. A helper of another build of the plug-in
// would store its own compiler's output under the asking build's key.
bool job_of_this_build(const CopyJob& job, const std::string& ours);

}  // namespace lumivex::gpu::cache
