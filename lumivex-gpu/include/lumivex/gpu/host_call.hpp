// A call of the host's into code that drives the runtime (a plug-in's frame,
// creation and free callbacks), counted while it runs. A host may exit while
// one of its threads is inside such a call: once the exit has begun, the
// runtime refuses new work to the device and new compile threads, and the
// call's refusal travels back through the plug-in (its error texts, its
// logging) while the exit would go on to destroy the statics those use. So
// the process's exit waits for the calls in progress as for the device's
// work, a short while, before it lets the exit go on, and ends the process
// without the rest of it where they do not return in time. A call that comes
// once the exit has begun should return at once, touching as little as it
// can: `exiting` says so.
//
// Owns: nothing (the count is the runtime's). Depends on: nothing. Thread
// safety: any thread; a HostCall belongs to the thread that made it.
#pragma once

namespace lumivex::gpu {

class HostCall {
 public:
  HostCall() noexcept;
  ~HostCall();
  HostCall(const HostCall&) = delete;
  HostCall& operator=(const HostCall&) = delete;

  // Whether the process's exit had begun when the call came.
  bool exiting() const { return exiting_; }

 private:
  bool exiting_;
};

}  // namespace lumivex::gpu
