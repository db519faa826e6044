// What building a stream's kernels costs, told to the user: compiling takes
// seconds (on a CPU adapter up to a minute), and a user who is not told
// takes a slow first frame for a hang.
//
// Owns: CompileAnnouncement, report_stream_kernels, report_compile_failure
// and the set of devices whose first compile in this process was announced. Depends on: the GPU
// runtime's client and configuration, logging.hpp. Thread safety: callable
// from any thread.
//
// Events (target "lumivex_core::warmup"), told, so they reach the host's log
// too: INFO before the first kernel of the process is compiled from source
// for a device; INFO when a stream compiled kernels, with how long building
// it took and whether later runs load them from the kernel cache. DEBUG when
// every kernel came from the cache or was already built in this process.
// DEBUG (target "lumivex_core::kernels") for a kernel that did not compile,
// with its generated source: the error a script sees says why, but a
// numbered source hundreds of lines long is for whoever debugs the kernel.
#pragma once

#include <chrono>
#include <memory>

#include "lumivex/gpu/client.hpp"
#include "lumivex/gpu/config.hpp"

namespace lumivex::core {

// While it lives, the first kernel this client compiles from source, if no
// other client on its device compiled one before in this process, is
// announced, before it compiles, to the host log of the thread that made it.
class CompileAnnouncement {
 public:
  explicit CompileAnnouncement(gpu::GpuClient& client);
  ~CompileAnnouncement();
  CompileAnnouncement(const CompileAnnouncement&) = delete;
  CompileAnnouncement& operator=(const CompileAnnouncement&) = delete;

  struct Watch;

 private:
  std::shared_ptr<Watch> watch_;
};

// `took` is the stream's creation, which compiling dominates when it happens.
void report_stream_kernels(const gpu::GpuClient& client, std::chrono::steady_clock::duration took);

// The runtime's observer of failed compiles (RuntimeConfig::on_compile_failure).
void report_compile_failure(const gpu::CompileFailure& failure);

}  // namespace lumivex::core
