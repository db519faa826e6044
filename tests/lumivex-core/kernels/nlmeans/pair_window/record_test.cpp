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

}  // namespace
}  // namespace lumivex::test::kernels::nlmeans::pair_window
