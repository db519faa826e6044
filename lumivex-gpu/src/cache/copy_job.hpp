// One optimised copy to make, as the process that compiled the kernel hands
// it to the helper program that makes it (cache/copy_process.hpp), and the
// helper's side: making the copy and storing it beside its plain entry.
//
// Owns: the job's wire form and the copy's making. Depends on: backend.hpp
// (the Vulkan compiler), disk_cache.hpp, compile_thread.hpp. Thread safety:
// pure functions, except make_optimised_copy, which is meant for the helper
// process and runs one compile at a time.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "lumivex/gpu/types.hpp"

namespace lumivex::gpu::detail {

struct CopyJob {
  std::filesystem::path dir;  // the cache directory
  KernelKey plain_key;        // the entry the copy belongs beside
  KernelKey copy_key;         // the copy's own entry
  std::string kernel;         // the description's name, for the compiler's messages
  std::string source;         // the generated source of both forms
};

std::string encode_copy_job(const CopyJob& job);
// None when the bytes are not one whole job.
std::optional<CopyJob> decode_copy_job(std::span<const std::byte> bytes);

// What became of one job in the helper.
enum class CopyOutcome : int {
  Stored = 0,
  AlreadyThere = 1,  // another process stored it first
  NoPlainEntry = 2,  // the cache was cleared meanwhile: nothing is made
  CompileFailed = 3,
  NotStored = 4,  // the entry could not be written
};

// Makes the copy and stores it, only while the plain entry is there and the
// copy is not, and never creating a directory: a cache removed meanwhile
// stays removed. Copy makers of one cache directory take turns, so a second
// process that asked for the same copy finds it made and compiles nothing.
CopyOutcome make_optimised_copy(const CopyJob& job);

}  // namespace lumivex::gpu::detail
