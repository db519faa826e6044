// Prints what a change to the kernels' code must leave alone unless it means
// to: for every record of the kernel registry, and for the kernel sets NL4D
// streams build (nl4d_kernel_sets.hpp), the record's text, the kernel's name, its key and the
// source generated for each back end. scripts/kernel-texts runs it before
// and after a change and compares the two.
#include <cstdio>
#include <string>

#include "lumivex-core/kernels/nl4d_kernel_sets.hpp"
#include "lumivex-core/kernels/registry.hpp"
#include "lumivex/gpu/client.hpp"

namespace lumivex::test::kernels {
namespace {

void print_kernel(const gpu::KernelSpec& spec, uint32_t alias_mask) {
  std::printf("name: %s\nalias mask: %u\nkey: %s\n", spec.name.c_str(), alias_mask,
              spec.key(alias_mask).hex().c_str());
  for (gpu::Backend b : {gpu::Backend::Vulkan, gpu::Backend::Cuda}) {
    auto source = gpu::generate_source(b, spec, alias_mask);
    std::printf("-- %s source\n%s\n", gpu::backend_name(b),
                source ? source->c_str() : ("refused: " + source.error().chain()).c_str());
  }
}

// The kernel sets NL4D streams build (nl4d_kernel_sets.hpp).
void print_nl4d_sets() {
  for (const Nl4dKernelSet& set : nl4d_kernel_sets()) {
    std::printf("== NL4D stream, %s, %s\n", set.label.c_str(),
                set.counted ? "counted searches" : "branching searches");
    if (!set.specs) {
      std::printf("refused: %s\n", set.specs.error().chain().c_str());
      continue;
    }
    for (const gpu::KernelSpec& spec : *set.specs) print_kernel(spec, 0);
  }
}

int dump() {
  for (const KernelEntry& e : kernel_registry()) {
    for (const KernelRecord& r : e.records) {
      // The label, not the file: a kernel may move between files and keep
      // its kernels.
      std::printf("== %s\ntext: %s\n", r.label.c_str(), r.text.c_str());
      if (!r.spec) {
        std::printf("refused: %s\n", r.spec.error().chain().c_str());
        continue;
      }
      print_kernel(*r.spec, r.alias_mask);
    }
  }
  print_nl4d_sets();
  return 0;
}

}  // namespace
}  // namespace lumivex::test::kernels

int main() { return lumivex::test::kernels::dump(); }
