// Prints what a change to the kernels' code must leave alone unless it means
// to: for every record of the kernel registry, and for the kernel sets NL4D
// streams build, the record's text, the kernel's name, its key and the
// source generated for each back end. scripts/kernel-texts runs it before
// and after a change and compares the two.
#include <cstdio>
#include <string>

#include "lumivex-core/kernels/registry.hpp"
#include "lumivex/gpu/client.hpp"
#include "streams/nl4d/records.hpp"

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

// The NL4D stream kernel sets of the CUDA compile test: the default preset on
// a luma stream and the largest radii on a fused one.
void print_nl4d_sets() {
  using core::settings::StreamKind;
  struct Case {
    const char* label;
    uint32_t width, height;
    StreamKind kind;
    uint32_t radius, spatial_radius, refine;
    bool pooled;
  };
  const Case cases[] = {
      {"base preset, luma 640x360", 640, 360, StreamKind::Luma, 2, 9, 2, true},
      {"largest radii, fused 1920x1080", 1920, 1080, StreamKind::Fused, 8, 16, 4, false},
  };
  for (const Case& c : cases) {
    for (bool cuda : {false, true}) {
      const auto g = core::streams::nl4d::Nl4dGeometry::make(c.width, c.height, c.kind, c.radius);
      core::model::Nl4dParams params;
      params.temporal_radius = c.radius;
      params.spatial_radius = c.spatial_radius;
      params.refine = c.refine;
      params.pooled = c.pooled;
      const auto motion = core::analysis::motion::MotionCtx::for_search(
          {16, 8, 4, 2, core::settings::MotionEstimation::automatic()}, c.width, c.height, 256);
      const core::streams::nl4d::FusedSettings settings{&g, &params, &motion, cuda};
      auto specs = core::streams::nl4d::kernels_in_use(settings, true);
      std::printf("== NL4D stream, %s, %s\n", c.label,
                  cuda ? "counted searches" : "branching searches");
      if (!specs) {
        std::printf("refused: %s\n", specs.error().chain().c_str());
        continue;
      }
      for (const gpu::KernelSpec& spec : *specs) print_kernel(spec, 0);
    }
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
