// The names of the temporary files that writers of a cache folder write an
// entry to before renaming it into place, and who wrote one, read back from
// its name: ".tmp-<name>-<origin>-<pid>-<counter>-<random>".
//
// A writer killed between the write and the rename leaves its file for good
// unless someone removes it (leftovers.cpp), and only a file whose writer is
// gone may be removed. A process id says that only to a process that sees
// the same processes: a cache shared with a container is written by
// processes of other PID namespaces, whose ids name other processes (or
// none) here. So the name also carries the writer's origin, a digest of the
// machine's boot and the writer's PID namespace, and a process id is
// trusted only by a process of the same origin.
//
// Owns: the temporary name format. Depends on: POSIX, Linux's /proc.
// Thread safety: every function may be called from any thread.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lumivex::gpu::cache {

// This process's origin; 0 when it cannot be known (no /proc), and then no
// process id of a name is trusted.
uint64_t writer_origin();

// A fresh temporary name for the entry `name`, unique among the writers of
// every process.
std::string temporary_name(std::string_view name);

struct TemporaryWriter {
  uint64_t origin = 0;  // 0: the name does not say (an older writer's name)
  pid_t pid = 0;
};
// The writer a temporary name names; none when it is not a temporary name.
std::optional<TemporaryWriter> temporary_writer(std::string_view file_name);

}  // namespace lumivex::gpu::cache
