/*
 * Reports a host call's start on construction, keeping the answer, and its end on destruction.
 */
#include "lumivex/gpu/host_call.hpp"

#include "backend/process_exit.hpp"

namespace lumivex::gpu {

HostCall::HostCall() noexcept : exiting_(backend::host_call_began()) {}

HostCall::~HostCall() { backend::host_call_ended(); }

}  // namespace lumivex::gpu
