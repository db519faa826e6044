// The one list of the engine's kernels: every kernel file with the records
// that stand for it (its largest compile-time values, its smallest, each
// form and each flag that changes its text, and the records it must refuse),
// each with its description (or its refusal), its text, the aliasing it is
// compiled with, the round trip of its table and the record with each
// compile-time field of its table changed; the comparisons of the kernel
// with its CPU reference; and the forms it is built in, in each of which its
// comparisons run. The SPIR-V and CUDA compile checks, the round trip
// and the reference comparisons on every device the machine has, the text
// dump that compares kernels across a change, the property that every
// compile-time field enters the key and the text, and the check that no
// kernel file is left out all read this list, so a kernel missing from it
// fails a test instead of going untested.
//
// Owns: KernelRecord, Variation, KernelEntry, kernel_registry. Depends on:
// the kernels' library, the GPU runtime, round_trip.hpp, the reference
// checks of the test folders (reference_check.hpp) and GoogleTest. Thread
// safety: builds values on the caller's thread.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "kernels/common/kernel_forms.hpp"
#include "lumivex-core/kernels/reference_check.hpp"
#include "lumivex/gpu/client.hpp"
#include "lumivex/gpu/kernel.hpp"

namespace lumivex::test::kernels {

// A record with one compile-time field of its table changed.
struct Variation {
  std::string change;                    // "width 33 -> 34"
  gpu::GpuResult<gpu::KernelSpec> spec;  // its description, or its refusal
  std::string text;
};

struct KernelRecord {
  std::string label;                     // for traces and the dump: kernel and case
  gpu::GpuResult<gpu::KernelSpec> spec;  // the description, or the record's refusal
  // For a record the kernel must refuse: words its refusal names.
  std::optional<std::string> refusal;
  uint32_t alias_mask = 0;                          // bit i: binding i may alias another binding
  std::string text;                                 // the record's debug text
  std::function<void(gpu::GpuClient&)> round_trip;  // writes the table back on a client
  std::vector<std::string> unchecked;               // buffers whose table gives no extent to check
  // The record once for each change of each compile-time field the table
  // names (a flag flipped; a number one up, one down, doubled, halved).
  std::function<std::vector<Variation>()> variations;
  bool for_spirv = true;  // false where glslang takes too long to compile it twice
  bool for_cuda = true;   // false for a form CUDA never builds
  // The form the record is described in, for a kernel built in forms.
  std::optional<core::kernels::DeviceForm> form;
};

struct KernelEntry {
  std::string header;  // the kernel's file, below lumivex-core/src: "kernels/.../x.hpp"
  std::vector<KernelRecord> records;
  // The kernel against its CPU reference, sharing no code with it.
  std::vector<ReferenceCheck> references;
  // Every form the kernel is built in, the direct one first: the runner runs
  // each check that takes a FormRun in every one the device builds, and asks
  // that they agree bit for bit.
  std::vector<core::kernels::DeviceForm> forms = {core::kernels::DeviceForm::Direct};
  // The member of the forms record that names the kernel's form on a device
  // (kernels/common/kernel_forms.hpp), for a kernel built in forms: the form a
  // device is given must be among those its checks run in.
  core::kernels::DeviceForm core::kernels::KernelForms::*chosen_by = nullptr;
};

// Built on every call; the tests call it once.
std::vector<KernelEntry> kernel_registry();

}  // namespace lumivex::test::kernels
