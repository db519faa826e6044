// The kernel set an NL4D stream compiles when it is built on the CUDA
// accelerator (counted search loops) compiles with NVRTC: for the default
// preset on a luma stream of 640x360, and for the largest radii on a fused
// stream of 1920x1080.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "streams/nl4d/records.hpp"
#include "support/ptx_check.hpp"
#include "support/table_kernel.hpp"

namespace lumivex::test::kernels::motion::regularise {
namespace {

using core::settings::StreamKind;

struct StreamCase {
  const char* label;
  uint32_t width, height;
  StreamKind kind;
  uint32_t radius, spatial_radius, refine;
  bool pooled;
};

TEST(Nl4dStreamKernelsCuda, EveryKernelOfAStreamCompilesToPtx) {
  const StreamCase cases[] = {
      {"base preset, luma 640x360", 640, 360, StreamKind::Luma, 2, 9, 2, true},
      {"largest radii, fused 1920x1080", 1920, 1080, StreamKind::Fused, 8, 16, 4, false},
  };
  std::vector<test::TableKernel> table;
  for (const StreamCase& c : cases) {
    const auto g = core::streams::nl4d::Nl4dGeometry::make(c.width, c.height, c.kind, c.radius);
    core::model::Nl4dParams params;
    params.temporal_radius = c.radius;
    params.spatial_radius = c.spatial_radius;
    params.refine = c.refine;
    params.pooled = c.pooled;
    const auto motion = core::analysis::motion::MotionCtx::for_search(
        {16, 8, 4, 2, core::settings::MotionEstimation::automatic()}, c.width, c.height, 256);
    const core::streams::nl4d::FusedSettings settings{&g, &params, &motion, true};
    auto specs = core::streams::nl4d::kernels_in_use(settings, true);
    ASSERT_TRUE(specs) << specs.error().chain();
    for (gpu::KernelSpec& spec : *specs) {
      table.push_back({std::string(c.label) + ", " + spec.name, std::move(spec)});
    }
  }
  test::expect_every_kernel_compiles_to_ptx(table);
}

}  // namespace
}  // namespace lumivex::test::kernels::motion::regularise
