// The pair-window kernels' descriptions: the binding order both forms
// declare and the shared memory the tiles need. Keys, texts and refusals are
// the kernel registry's (tests/lumivex-core/kernels).
#include <gtest/gtest.h>

#include <string>

#include "kernels/nlmeans/nlm_fused_pair_window.hpp"

namespace lumivex::test::kernels::nlmeans::pair_window {
namespace {

namespace k = core::kernels::nlmeans;

k::NlmFusedPairAccumulateWindowInfo luma_info() {
  return k::NlmFusedPairAccumulateWindowInfo{.n = 1,
                                             .use_confidence = false,
                                             .width = 48,
                                             .height = 32,
                                             .channels = 1,
                                             .patch_radius = 2,
                                             .search_radius = 3};
}

gpu::KernelSpec spec_of(const k::NlmFusedPairAccumulateWindowInfo& info) {
  auto spec = kernel_spec(info);
  EXPECT_TRUE(spec.has_value()) << spec.error().chain();
  return spec ? *spec : gpu::KernelSpec{};
}

std::string names(const gpu::KernelSpec& spec) {
  std::string out;
  for (const auto& b : spec.buffers) out += b.name + " ";
  out += "|";
  for (const auto& s : spec.scalars) out += " " + s.name;
  return out;
}

TEST(PairWindowRecord, BindingOrderAndNames) {
  const gpu::KernelSpec plain = spec_of(luma_info());
  EXPECT_EQ(plain.name, "nlm_fused_pair_accumulate_window_n_1");
  EXPECT_EQ(names(plain),
            "input accum weight_sum max_weight conf_fwd conf_bwd | frame_t frame_fwd frame_bwd "
            "h2_inv_norm noise_offset keep_fwd keep_bwd");
  EXPECT_EQ(plain.buffers[0].elem, gpu::ElemType::Float);
  EXPECT_EQ(plain.group, (gpu::GroupDims{32, 8, 1}));

  const k::NlmFusedPairAccumulateWindowInfo guided{.n = 4,
                                                   .use_confidence = false,
                                                   .width = 48,
                                                   .height = 32,
                                                   .channels = 3,
                                                   .patch_radius = 2,
                                                   .search_radius = 3,
                                                   .block_x = 32,
                                                   .block_y = 8,
                                                   .step = 1,
                                                   .blocks_x = 1,
                                                   .blocks_y = 1,
                                                   .use_reference = true};
  const gpu::KernelSpec ref = spec_of(guided);
  EXPECT_EQ(ref.name, "nlm_fused_pair_accumulate_window_ref_n_4");
  EXPECT_EQ(names(ref),
            "input reference accum weight_sum max_weight conf_fwd conf_bwd | frame_t frame_fwd "
            "frame_bwd h2_inv_norm noise_offset keep_fwd keep_bwd");
  EXPECT_EQ(ref.buffers[1].elem, gpu::ElemType::Vec4);
  EXPECT_EQ(ref.buffers[5].elem, gpu::ElemType::Float);
  // The bindings a placeholder may stand in for twice are the confidence
  // fields, wherever the guide ring moves them.
  EXPECT_EQ(alias_mask(luma_info()), (1u << 4) | (1u << 5));
  EXPECT_EQ(alias_mask(guided), (1u << 5) | (1u << 6));
}

// The tiles cover the block and its patch margin only: the largest stream
// configuration (four lanes, patch radius 8) needs 48 x 24 x (16 + 8) bytes,
// whatever the search radius, within the 32 KiB of the smallest devices.
// Two column tiles (forward and backward) of two halves each: (32 + 2P)
// columns x 8 block rows of floats, whatever the lane count or search radius.
TEST(PairWindowRecord, SharedMemoryFollowsThePatchMarginOnly) {
  auto info = k::NlmFusedPairAccumulateWindowInfo{.n = 4,
                                                  .use_confidence = false,
                                                  .width = 640,
                                                  .height = 360,
                                                  .channels = 3,
                                                  .patch_radius = 8,
                                                  .search_radius = 8};
  EXPECT_EQ(k::shared_bytes(info), 6144u);
  EXPECT_EQ(spec_of(info).shared_bytes(), 6144u);
  info.search_radius = 1;
  EXPECT_EQ(k::shared_bytes(info), 6144u);
  const auto small = k::NlmFusedPairAccumulateWindowInfo{.n = 1,
                                                         .use_confidence = false,
                                                         .width = 640,
                                                         .height = 360,
                                                         .channels = 1,
                                                         .patch_radius = 2,
                                                         .search_radius = 3};
  EXPECT_EQ(k::shared_bytes(small), uint64_t{4} * 36 * 8 * 4);
  EXPECT_EQ(spec_of(small).shared_bytes(), uint64_t{4} * 36 * 8 * 4);
}

// A split launch covers the inner workgroups (those whose patches and
// candidates' patches lie inside the frame, P + S from its edge) in a
// rectangle and the edge groups in a line; a frame without inner groups, or
// without edge groups, is not split, and a record that asks for a kind of
// group the frame lacks is refused.
TEST(PairWindowRecord, SplitGridsCoverTheInnerAndTheEdgeGroups) {
  struct Case {
    uint32_t width, height, patch_radius, search_radius;
    bool splits;
    gpu::LaunchGrid all, inner, edge;  // a kind without groups: {0, 0, 0}
  };
  const Case cases[] = {
      // 20 x 45 groups; inner columns 1 to 18, rows 1 to 43.
      {640, 360, 4, 2, true, {20, 45, 1}, {18, 43, 1}, {126, 1, 1}},
      // 4 x 6 groups, the last column and row partly in the frame.
      {100, 45, 2, 1, true, {4, 6, 1}, {2, 4, 1}, {16, 1, 1}},
      // A reach of more than a block row: rows 0 and 1 are edge.
      {161, 50, 3, 6, true, {6, 7, 1}, {3, 3, 1}, {33, 1, 1}},
      // Too narrow for an inner group: every group is edge.
      {40, 20, 2, 2, false, {2, 3, 1}, {0, 0, 0}, {6, 1, 1}},
      // No reach: every group is inner.
      {64, 16, 0, 0, false, {2, 2, 1}, {2, 2, 1}, {0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " P" +
                 std::to_string(c.patch_radius) + " S" + std::to_string(c.search_radius));
    auto info = luma_info();
    info.width = c.width;
    info.height = c.height;
    info.patch_radius = c.patch_radius;
    info.search_radius = c.search_radius;
    EXPECT_EQ(k::pair_groups_split(k::detail::fields_of(info)), c.splits);
    const auto grid_of = [&](k::PairGroups groups) {
      info.groups = groups;
      const auto grid = k::NlmFusedPairAccumulateWindow::grid(info);
      // A kind the frame lacks is refused at its description too.
      EXPECT_EQ(kernel_spec(info).has_value(), grid.has_value());
      return grid ? *grid : gpu::LaunchGrid{0, 0, 0};
    };
    EXPECT_EQ(grid_of(k::PairGroups::All), c.all);
    EXPECT_EQ(grid_of(k::PairGroups::Inner), c.inner);
    EXPECT_EQ(grid_of(k::PairGroups::Edge), c.edge);
  }
  auto info = luma_info();
  info.groups = static_cast<k::PairGroups>(3);
  const auto refused = kernel_spec(info);
  ASSERT_FALSE(refused.has_value());
  EXPECT_NE(refused.error().chain().find("groups=3"), std::string::npos) << refused.error().chain();
}

}  // namespace
}  // namespace lumivex::test::kernels::nlmeans::pair_window
