// The one list of the engine's kernels: every kernel file with records that
// stand for it (its largest compile-time values, its smallest, each form and
// each flag that changes its text), each with its description (or the
// record's refusal), its text, the aliasing it is compiled with and the
// round trip of its table. The SPIR-V and CUDA compile checks, the round
// trip on every client the machine opens, the text dump that compares
// kernels across a change and the check that no kernel file is left out all
// read this list, so a kernel missing from it fails a test instead of going
// untested; each entry also names the test that runs the kernel against its
// CPU reference, and a test checks that that test exercises the record.
//
// Owns: KernelRecord, KernelEntry, kernel_registry. Depends on: the kernels'
// library, the GPU runtime, round_trip.hpp and GoogleTest. Thread safety:
// builds values on the caller's thread.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "lumivex/gpu/client.hpp"
#include "lumivex/gpu/kernel.hpp"

namespace lumivex::test::kernels {

struct KernelRecord {
  std::string label;                                // for traces and the dump: kernel and case
  gpu::GpuResult<gpu::KernelSpec> spec;             // the description, or the record's refusal
  bool refused = false;                             // the record is meant to be refused
  uint32_t alias_mask = 0;                          // bit i: binding i may alias another binding
  std::string text;                                 // the record's debug text
  std::function<void(gpu::GpuClient&)> round_trip;  // writes the table back on a client
  std::vector<std::string> unchecked;               // buffers whose table gives no extent to check
  bool for_spirv = true;  // false where glslang takes too long to compile it twice
  bool for_cuda = true;   // false for a form CUDA never builds
};

struct KernelEntry {
  std::string header;  // the kernel's file, below lumivex-core/src: "kernels/.../x.hpp"
  std::vector<KernelRecord> records;
  std::string record;     // its record's type, which the header declares
  std::string reference;  // the test, below tests/, that runs it against its CPU reference
};

// Built on every call; the tests call it once.
std::vector<KernelEntry> kernel_registry();

}  // namespace lumivex::test::kernels
