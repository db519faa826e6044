// The record of collab_fused without a device: the launch geometry of
// reference and strength-map grids, its names and the form chosen per
// device. Keys, texts and refusals are the kernel registry's
// (tests/lumivex-core/kernels).
#include <gtest/gtest.h>

#include <string>

#include "kernels/collab/fused/collab_fused.hpp"
#include "small_record.hpp"

namespace lumivex::test::kernels::collab::fused {
namespace {

namespace cf = core::kernels::collab::fused;

cf::CollabFusedInfo record(uint32_t width, uint32_t height) {
  return small_collab_fused(width, height);
}

TEST(CollabFusedRecord, Geometry) {
  const struct {
    uint32_t width, height, refs_x, refs_y, map_cols, map_rows;
    gpu::LaunchGrid grid;
  } cases[] = {{8, 8, 1, 1, 2, 2, {1, 1, 1}},
               {13, 9, 3, 2, 2, 2, {1, 2, 1}},
               {21, 8, 5, 1, 4, 2, {1, 1, 1}},
               {40, 24, 9, 5, 6, 4, {2, 5, 1}},
               {1920, 1080, 479, 269, 240, 136, {60, 269, 1}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    EXPECT_EQ(cf::refs_x_for(c.width), c.refs_x);
    EXPECT_EQ(cf::refs_y_for(c.height), c.refs_y);
    EXPECT_EQ(cf::map_cells_for(c.width), c.map_cols);
    EXPECT_EQ(cf::map_cells_for(c.height), c.map_rows);
    EXPECT_EQ(cf::launch_grid(record(c.width, c.height)), c.grid);
  }
  EXPECT_EQ(cf::grid_frames_for(0), 1u);
  EXPECT_EQ(cf::grid_frames_for(1), 2u);
  EXPECT_EQ(cf::grid_frames_for(2), 4u);
  EXPECT_EQ(cf::grid_frames_for(8), 4u);
}

TEST(CollabFusedRecord, Names) {
  EXPECT_EQ(cf::entry_name(4), "collab_fused_n_4");
  EXPECT_EQ(cf::kernel_spec(record(13, 9))->name, "collab_fused_n_1");
  EXPECT_NE(cf::name(gpu::Backend::Cuda), cf::name(gpu::Backend::Vulkan));
  EXPECT_EQ(cf::kAddressBits, 32u);
}

TEST(CollabFusedRecord, EachFormKeysItsOwnKernel) {
  const auto direct = cf::kernel_spec(record(13, 9), cf::DeviceForm::Direct);
  const auto windows = cf::kernel_spec(record(13, 9), cf::DeviceForm::FewerReads);
  ASSERT_TRUE(direct.has_value() && windows.has_value());
  EXPECT_NE(direct->key(), windows->key());
  // No shared basis, so no barrier, in the register windows.
  EXPECT_EQ(direct->shared_bytes(), 64u * 4);
  EXPECT_EQ(windows->shared_bytes(), 0u);
}

}  // namespace
}  // namespace lumivex::test::kernels::collab::fused
