// The record of collab_fused without a device: the launch geometry of
// reference and strength-map grids, which changes of the record compile a
// new kernel, the record's printed order and names, and the records it
// refuses.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "kernels/collab/fused/collab_fused.hpp"

namespace lumivex::test::kernels::collab::fused {
namespace {

namespace cf = core::kernels::collab::fused;

cf::CollabFusedInfo record(uint32_t width, uint32_t height) {
  cf::CollabFusedInfo info;
  info.n = 1;
  info.radius = 1;
  info.grid_frames = 2;
  info.refine = 1;
  info.blk_step = 8;
  info.blksize = 16;
  info.blocks_x = 2;
  info.blocks_y = 2;
  info.mv_stride = 8;
  info.conf_stride = 4;
  info.width = width;
  info.height = height;
  info.spatial_radius = 2;
  info.refs_x = cf::refs_x_for(width);
  info.map_cols = cf::map_cells_for(width);
  info.map_rows = cf::map_cells_for(height);
  return info;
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

TEST(CollabFusedRecord, EveryCompileTimeValueSelectsItsOwnKernel) {
  const cf::CollabFusedInfo base = record(40, 24);
  const auto base_spec = cf::kernel_spec(base);
  ASSERT_TRUE(base_spec.has_value()) << base_spec.error().chain();
  EXPECT_EQ(base_spec->name, "collab_fused_n_1");
  // The key follows the record's values, not the object: a record built
  // afresh with the same values selects the same kernel.
  cf::CollabFusedInfo afresh = record(44, 24);
  afresh.width = 40;
  afresh.refs_x = cf::refs_x_for(40);
  EXPECT_EQ(cf::kernel_spec(afresh)->key(), base_spec->key());

  using Change = std::function<void(cf::CollabFusedInfo&)>;
  const std::vector<std::pair<const char*, Change>> changes = {
      {"n", [](auto& i) { i.n = i.stored_ch = 2, i.channels = 2; }},
      {"warp_uniform", [](auto& i) { i.warp_uniform = true; }},
      {"radius", [](auto& i) { i.radius = 2; }},
      {"grid_frames", [](auto& i) { i.grid_frames = 4; }},
      {"refine", [](auto& i) { i.refine = 2; }},
      {"mv_stride", [](auto& i) { i.mv_stride = 12; }},
      {"conf_stride", [](auto& i) { i.conf_stride = 8; }},
      {"blk_step", [](auto& i) { i.blk_step = 4; }},
      {"blksize", [](auto& i) { i.blksize = 8; }},
      {"blocks_x", [](auto& i) { i.blocks_x = 1; }},
      {"blocks_y", [](auto& i) { i.blocks_y = 1; }},
      {"width",
       [](auto& i) {
         i.width = 44;
         i.refs_x = cf::refs_x_for(44);
       }},
      {"height", [](auto& i) { i.height = 25; }},
      {"channels", [](auto& i) { i.n = i.stored_ch = 4, i.channels = 3; }},
      {"spatial_radius", [](auto& i) { i.spatial_radius = 3; }},
      {"pooled", [](auto& i) { i.pooled = true; }},
  };
  for (const auto& [what, change] : changes) {
    cf::CollabFusedInfo info = base;
    change(info);
    const auto spec = cf::kernel_spec(info);
    ASSERT_TRUE(spec.has_value()) << what << ": " << spec.error().chain();
    EXPECT_NE(spec->key(), base_spec->key()) << what;
  }
  // Run-time values are no part of the record: nothing to key on.
  EXPECT_EQ(cf::kernel_spec(base)->scalars.size(), 8u);
  EXPECT_EQ(cf::kernel_spec(base)->buffers.size(), 12u);
}

TEST(CollabFusedRecord, PrintedOrderAndNames) {
  // All 41 fields: n, the compile-time values, then the arrays and scalars in
  // the kernel's binding order.
  const std::string text = cf::debug_text(record(13, 9));
  EXPECT_EQ(text,
            "CollabFusedInfo { n: 1, warp_uniform: false, radius: 1, grid_frames: 2, refine: 1, "
            "mv_stride: 8, conf_stride: 4, blk_step: 8, blksize: 16, blocks_x: 2, blocks_y: 2, "
            "width: 13, height: 9, channels: 1, k_max: 8, stored_ch: 1, spatial_radius: 2, "
            "refs_x: 3, map_cols: 2, map_rows: 2, pooled: false, ring: own buffer, mv_field: own "
            "buffer, confidence: own buffer, neighbour_slots: own buffer, sigma: own buffer, "
            "noise_curve: own buffer, strength_map: own buffer, dct_profile: own buffer, kaiser: "
            "own buffer, accum: own buffer, wsum: own buffer, group_weight: own buffer, "
            "centre_slot: run-time, c_min: run-time, lambda_ht: run-time, curve_valid: run-time, "
            "map_mode: run-time, weight_scale: run-time, accum_scale: run-time, pool_ratio: "
            "run-time }");
  // The arrays and scalars printed are the ones the kernel binds, in order.
  const auto spec = cf::kernel_spec(record(13, 9));
  ASSERT_TRUE(spec.has_value()) << spec.error().chain();
  std::string bound;
  for (const auto& b : spec->buffers) bound += ", " + b.name + ": own buffer";
  for (const auto& s : spec->scalars) bound += ", " + s.name + ": run-time";
  EXPECT_NE(text.find(bound + " }"), std::string::npos) << bound;
  EXPECT_EQ(cf::entry_name(4), "collab_fused_n_4");
  EXPECT_NE(cf::name(gpu::Backend::Cuda), cf::name(gpu::Backend::Vulkan));
  EXPECT_EQ(cf::kAddressBits, 32u);
}

TEST(CollabFusedRecord, RefusesRecordsThatBreakItsInvariants) {
  using Change = std::function<void(cf::CollabFusedInfo&)>;
  const std::vector<std::pair<std::string, Change>> cases = {
      {"stored_ch=2 must equal n=1", [](auto& i) { i.stored_ch = 2; }},
      {"width=8200 must lie in 8 .. 8199",
       [](auto& i) {
         i.width = 8200;
         i.refs_x = cf::refs_x_for(8200);
         i.map_cols = cf::map_cells_for(8200);
       }},
      {"height=7 must lie in 8 .. 8199", [](auto& i) { i.height = 7; }},
      {"refs_x=4 does not follow the frame", [](auto& i) { i.refs_x = 4; }},
      {"map_rows=4 does not follow the frame", [](auto& i) { i.map_rows = 4; }},
      {"k_max=4 must be 8", [](auto& i) { i.k_max = 4; }},
      {"grid_frames=3 must be 1, 2 or 4", [](auto& i) { i.grid_frames = 3; }},
      {"spatial_radius=17 must lie in 1 .. 16", [](auto& i) { i.spatial_radius = 17; }},
      {"cannot hold 4 blocks per field", [](auto& i) { i.mv_stride = 7; }},
      {"overlap a patch more than 4 times", [](auto& i) { i.blk_step = 2; }},
      {"the grid form needs radius >= 1", [](auto& i) { i.radius = 0; }},
      {"the motion blocks need a step", [](auto& i) { i.blk_step = 0; }},
  };
  for (const auto& [message, change] : cases) {
    cf::CollabFusedInfo info = record(13, 9);
    change(info);
    const auto spec = cf::kernel_spec(info);
    ASSERT_FALSE(spec.has_value()) << message;
    EXPECT_NE(spec.error().message().find(message), std::string::npos) << spec.error().message();
    // A refused record still shows its text and table (a diagnostic names
    // what was refused); neither divides by a field the check refuses.
    EXPECT_NE(cf::debug_text(info).find("CollabFusedInfo"), std::string::npos);
    EXPECT_FALSE(cf::record_table(info).fields().empty());
  }
  // Without the grid form the motion geometry is not used, and not checked.
  cf::CollabFusedInfo spatial = record(13, 9);
  spatial.radius = 0;
  spatial.grid_frames = 1;
  spatial.blk_step = 0;
  EXPECT_TRUE(cf::kernel_spec(spatial).has_value());
  // The register windows keep the branching searches' order only.
  cf::CollabFusedInfo counted = record(13, 9);
  counted.warp_uniform = true;
  const auto windows = cf::kernel_spec(counted, cf::DeviceForm::FewerReads);
  ASSERT_FALSE(windows.has_value());
  EXPECT_NE(windows.error().message().find("needs warp_uniform clear"), std::string::npos);
}

TEST(CollabFusedRecord, TheFormIsChosenPerDeviceAndKeysItsOwnKernel) {
  gpu::DeviceProps cpu, gpu_device;
  cpu.type = gpu::DeviceType::Cpu;
  gpu_device.type = gpu::DeviceType::Discrete;
  EXPECT_EQ(cf::device_form_for(cpu), cf::DeviceForm::FewerReads);
  EXPECT_EQ(cf::device_form_for(gpu_device), cf::DeviceForm::Direct);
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
