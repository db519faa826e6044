// A comparison of a kernel with its CPU reference, as the kernel registry
// lists it beside the kernel: GoogleTest assertions over what the kernel
// leaves on one client, run on noisy, textured input with non-default
// settings against a reference that shares no code with the kernel. The
// registry's runner (references_test.cpp) runs every one on every device
// the machine opens, so a check names no device and no back end.
//
// Owns: ReferenceCheck. Depends on: the GPU runtime. Thread safety: a check
// runs on the test's thread, with the client it is given.
#pragma once

#include <functional>
#include <string>

#include "lumivex/gpu/client.hpp"

namespace lumivex::test::kernels {

struct ReferenceCheck {
  std::string name;  // what it shows, as a test's name: "ClearedAccumulatorsGiveTheCentreFrame"
  std::function<void(gpu::GpuClient& client)> run;
};

}  // namespace lumivex::test::kernels
