// The child host of the shutdown tests (lmx_create_and_exit) run as a child
// process with the kernel cache and the driver's shader cache off, so any
// compile, had one started, would still be running when the child exits.
//
// Owns: ChildRun, run_child. Depends on: nothing of the plug-in's. Thread
// safety: one run at a time per output file.
#pragma once

#include <string>
#include <vector>

namespace lumivex::test::shutdown {

struct ChildRun {
  bool exited = false;  // else a signal ended it, or the limit did
  int status = 0;       // exit status, or signal number
  bool hung = false;
  std::string out;  // standard output and error, together
};

// "exit status N", "killed by signal N (...)" or "hung".
std::string describe(const ChildRun& r);

// Runs the child host with the arguments and, beside the environment of
// this process, the entries of `env` ("NAME=value"), which replace the
// caches' being off where they name them; its output goes to a file of its
// own. A child that runs past `limit_seconds` is killed and counts as hung.
ChildRun run_child(const std::vector<std::string>& arguments, const std::string& output,
                   int limit_seconds, const std::vector<std::string>& env = {});

}  // namespace lumivex::test::shutdown
