// A benchmark's child process: the program itself run again with other
// arguments under extra environment variables, so that each measurement
// starts from an empty process (no kernel, pipeline or driver state in
// memory) and with the caches the environment names.
//
// Owns: run_child_process. Depends on: POSIX only. Thread safety: one call
// at a time per process (it forks).
#pragma once

#include <map>
#include <string>
#include <vector>

namespace lumivex::bench {

struct ChildOutput {
  std::string out;         // standard output, trailing newlines cut
  bool exited_ok = false;  // exit code 0
};

ChildOutput run_child_process(const char* self, const std::vector<std::string>& args,
                              const std::map<std::string, std::string>& env);

}  // namespace lumivex::bench
