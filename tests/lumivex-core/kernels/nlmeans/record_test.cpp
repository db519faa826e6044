// Argument records without a device: launch shapes of the element-wise
// kernels, record builders, kernel names and shared-memory needs. Keys,
// texts and refusals are the kernel registry's (tests/lumivex-core/kernels).
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "kernels/collab/collab_zero_accum.hpp"
#include "kernels/common/gpu_copy.hpp"
#include "kernels/common/gpu_pack_wire.hpp"
#include "kernels/common/gpu_unpack_wire.hpp"
#include "kernels/common/gpu_zero_buffers.hpp"
#include "kernels/common/launch_shape.hpp"
#include "kernels/nlmeans/nlm_accumulate.hpp"
#include "kernels/nlmeans/nlm_bilateral.hpp"
#include "kernels/nlmeans/nlm_fused_single_window.hpp"

namespace lumivex::test::kernels::nlmeans {
namespace {

namespace k = core::kernels;
namespace ck = core::kernels::collab;

// Groups are the element count over 256, rounded up and held between 1 and 65535. 257 elements
// need 2 groups, hence 512 threads, while 1920 x 1080 / 4 = 518400 elements divide evenly into
// 2025. Zero elements still give one group.
TEST(ElementLaunch, GroupsAreCeiledCappedAndNeverZero) {
  EXPECT_EQ(k::element_groups(0), 1u);
  EXPECT_EQ(k::element_groups(256), 1u);
  EXPECT_EQ(k::element_groups(257), 2u);
  EXPECT_EQ(k::element_groups(1920u * 1080u / 4u), 2025u);
  // 65535 x 256 = 16776960 is the largest count with one thread per element. The 33177600 elements
  // of the next line would need 129600 groups and stay at the cap, so there the thread total is
  // smaller than the element count.
  EXPECT_EQ(k::element_groups(16776960), 65535u);
  EXPECT_EQ(k::element_groups(3840u * 2160u * 4u), 65535u);
  EXPECT_EQ(k::element_total_threads(257), 512u);
}

// The third argument is the launch's thread total, which is also the stride of a thread that takes
// several elements. It has to be a non-zero multiple of 256 within 65535 groups, and the count
// plus the stride must not pass 2^32.
TEST(ElementLaunch, GridRefusesStepsThatAreNoLaunchOrWrap) {
  auto ok = k::element_grid("gpu_copy", 300, 512);
  ASSERT_TRUE(ok.has_value());
  // 512 threads / 256 per group = 2 groups.
  EXPECT_EQ(ok->x, 2u);
  EXPECT_FALSE(k::element_grid("gpu_copy", 300, 0).has_value());
  // 500 is no whole number of 256-thread groups.
  EXPECT_FALSE(k::element_grid("gpu_copy", 300, 500).has_value());
  // This is one group more than the cap of 65535, though the product itself still fits 32 bits.
  EXPECT_FALSE(k::element_grid("gpu_copy", 300, 65536u * 256u).has_value());
  // A loop that would step past 2^32 and wrap below its bound.
  EXPECT_FALSE(k::element_grid("gpu_copy", 4294967295u, 512).has_value());
  // The bound that just fits: the last index, 4294966783, plus 512 is 4294967295, the largest
  // 32-bit value. With the refused count above, index 4294967294 plus 512 would wrap to 510 and
  // the loop would go on.
  EXPECT_TRUE(k::element_grid("gpu_copy", 4294967296u - 512u, 512).has_value());
}

// Nine pixels leave a partly filled last word in each pack case, so a word count that rounded down
// would show. The arguments are pixels, channels and samples per word.
TEST(WireRecords, BuildersFollowTheStreamKind) {
  const auto luma = k::GpuPackWireInfo::for_frame(9, 1, 4).value();
  EXPECT_EQ(luma.words, 3u);
  EXPECT_EQ(luma.outer, 1u);
  EXPECT_FALSE(luma.split_planes);
  // Two channels are packed plane after plane: 18 samples at 4 per word take 5 words, and the
  // outer count is the 9 pixels of a plane. The other streams are packed per pixel, so their outer
  // count is the channel count.
  const auto chroma = k::GpuPackWireInfo::for_frame(9, 2, 4).value();
  EXPECT_EQ(chroma.words, 5u);
  EXPECT_EQ(chroma.outer, 9u);
  EXPECT_TRUE(chroma.split_planes);
  // 27 samples at 2 per word take 14 words. Only the 3 real channels reach the wire, although each
  // pixel is stored in 4 lanes.
  const auto fused = k::GpuPackWireInfo::for_frame(9, 3, 2).value();
  EXPECT_EQ(fused.words, 14u);
  EXPECT_EQ(fused.stored_ch, 4u);
  EXPECT_EQ(fused.outer, 3u);
  // Unpacking counts stored lanes, not wire samples: 9 x 4 = 36 elements, which fit one group of
  // 256 threads.
  const auto unpack = k::GpuUnpackWireInfo::for_frame(9, 3, 2).value();
  EXPECT_EQ(unpack.elements, 36u);
  EXPECT_EQ(unpack.total_threads, 256u);
  // The launch is sized by the longer buffer: 400 accumulator floats need 2 groups, which cover
  // the 100 weights as well.
  const auto zero = k::GpuZeroBuffersInfo::for_frame(100, 4).value();
  EXPECT_EQ(zero.accum_len, 400u);
  EXPECT_EQ(zero.weight_len, 100u);
  EXPECT_EQ(zero.total_threads, 512u);
}

// A frame's length formed in 32 bits would wrap into a small one that a
// launch accepts; the builders refuse it instead, naming what overflowed.
TEST(WireRecords, BuildersRefuseLengthsPast32Bits) {
  // One more than the largest 32-bit value, so a narrowing to 32 bits would turn this pixel count
  // into 0.
  constexpr uint64_t k2p32 = uint64_t{1} << 32;
  struct Case {
    const char* name;
    std::optional<gpu::GpuFault> refusal;
    const char* words;  // in the refusal's message
  };
  // The builders return different record types. Keeping only the fault lets one table hold them
  // all, and an empty value marks a record that was built when it should have been refused.
  const auto refusal = [](const auto& built) -> std::optional<gpu::GpuFault> {
    if (built) return std::nullopt;
    return built.error();
  };
  // Each row overflows at another step. 2^30 pixels fit by themselves, but 4 lanes make 2^32; the
  // unpack row gets there from 3 channels because they are stored as 4. In the pack row,
  // 4294967295 x 3 samples at 2 per word are 6442450943 words, so halving does not bring the
  // length back into range.
  const Case cases[] = {
      {"zero: pixels x lanes", refusal(k::GpuZeroBuffersInfo::for_frame(1u << 30, 4)),
       "1073741824 pixels of 4 lanes do not fit 32-bit indices"},
      {"zero: pixels", refusal(k::GpuZeroBuffersInfo::for_frame(k2p32, 1)),
       "the frame's pixels do not fit 32-bit indices"},
      {"unpack: pixels x stored lanes", refusal(k::GpuUnpackWireInfo::for_frame(1u << 30, 3, 2)),
       "1073741824 pixels of 4 lanes do not fit 32-bit indices"},
      {"pack: wire words", refusal(k::GpuPackWireInfo::for_frame(0xffffffffu, 3, 2)),
       "the wire words of 4294967295 pixels of 3 channels do not fit 32-bit indices"},
      {"collaborative clear: pixels",
       refusal(ck::CollabZeroAccumInfo::for_frame(k2p32, 1, ck::AccumLayout::Pair)),
       "the frame's pixels do not fit 32-bit indices"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(c.refusal.has_value());
    // The text is searched for within the message, so the fault may say more around it.
    EXPECT_NE(c.refusal->message().find(c.words), std::string::npos) << c.refusal->message();
  }
  // The largest that fit are built.
  EXPECT_EQ(k::GpuZeroBuffersInfo::for_frame((1u << 30) - 1, 4).value().accum_len, 0xfffffffcu);
}

// The name carries the lane count and, with a guide, the "ref" mark. Both have to show in it,
// since they change the kernel's text or bindings while the other fields here stay equal.
TEST(Records, FusedKernelsAreNamedByLaneCountAndForm) {
  const core::kernels::nlmeans::NlmFusedSingleWindowInfo plain{.n = 4,
                                                               .width = 40,
                                                               .height = 20,
                                                               .channels = 3,
                                                               .patch_radius = 2,
                                                               .search_radius = 3,
                                                               .block_x = 32,
                                                               .block_y = 8};
  auto guided = plain;
  guided.use_reference = true;
  auto a = kernel_spec(plain);
  auto b = kernel_spec(guided);
  // Both specs must exist before they are dereferenced below.
  ASSERT_TRUE(a.has_value() && b.has_value());
  EXPECT_EQ(a->name, "nlm_fused_single_window_n_4");
  EXPECT_EQ(b->name, "nlm_fused_single_window_ref_n_4");
  // The channel count stays 1 while the lane count changes, which shows that the suffix comes from
  // n and not from channels.
  for (uint64_t n : {1u, 2u, 4u}) {
    auto s = kernel_spec(core::kernels::nlmeans::NlmFusedSingleWindowInfo{.n = n,
                                                                          .width = 40,
                                                                          .height = 20,
                                                                          .channels = 1,
                                                                          .patch_radius = 2,
                                                                          .search_radius = 3,
                                                                          .block_x = 32,
                                                                          .block_y = 8});
    ASSERT_TRUE(s.has_value());
    EXPECT_EQ(s->name, "nlm_fused_single_window_n_" + std::to_string(n));
  }
  // The guide ring binds second; the offset table binds last.
  ASSERT_EQ(b->buffers.size(), 6u);
  EXPECT_EQ(b->buffers[1].name, "reference");
  EXPECT_EQ(b->buffers[5].name, "spatial_offset_lut");
}

// The bilateral tile is the block with a margin of one radius on each side, (32 + 2R) x (8 + 2R)
// pixels of n floats. The size helper and the spec must agree, as both state the same need.
TEST(Records, SharedMemoryNeedsAreDeclared) {
  const core::kernels::nlmeans::NlmBilateralInfo largest{.n = 4,
                                                         .width = 1920,
                                                         .height = 1080,
                                                         .channels = 3,
                                                         .radius = 22,
                                                         .block_x = 32,
                                                         .block_y = 8};
  // Radius 22: 76 x 52 pixels x 16 bytes = 63232, still below 64 KiB (65536).
  EXPECT_EQ(core::kernels::nlmeans::shared_bytes(largest), 63232u);
  auto spec = kernel_spec(largest);
  ASSERT_TRUE(spec.has_value());
  EXPECT_EQ(spec->shared_bytes(), 63232u);
  // One radius more gives 78 x 54 x 16 = 67392 bytes, past 64 KiB. Only the size is asked for
  // here, not a spec.
  EXPECT_EQ(
      core::kernels::nlmeans::shared_bytes(core::kernels::nlmeans::NlmBilateralInfo{.n = 4,
                                                                                    .width = 1920,
                                                                                    .height = 1080,
                                                                                    .channels = 3,
                                                                                    .radius = 23,
                                                                                    .block_x = 32,
                                                                                    .block_y = 8}),
      67392u);
  // The frame is smaller than the block, yet the tile keeps its full size: it follows block,
  // radius and lanes, not the frame.
  EXPECT_EQ(
      core::kernels::nlmeans::shared_bytes(core::kernels::nlmeans::NlmBilateralInfo{.n = 1,
                                                                                    .width = 8,
                                                                                    .height = 8,
                                                                                    .channels = 1,
                                                                                    .radius = 1,
                                                                                    .block_x = 32,
                                                                                    .block_y = 8}),
      34u * 10u * 4u);

  // Two halves of one column tile: (32 + 2 x 8) columns x 8 block rows of
  // floats each, whatever the lane count.
  const core::kernels::nlmeans::NlmFusedSingleWindowInfo fused{.n = 4,
                                                               .width = 1920,
                                                               .height = 1080,
                                                               .channels = 3,
                                                               .patch_radius = 8,
                                                               .search_radius = 8,
                                                               .block_x = 32,
                                                               .block_y = 8};
  EXPECT_EQ(core::kernels::nlmeans::shared_bytes(fused), 3072u);
  auto fused_spec = kernel_spec(fused);
  ASSERT_TRUE(fused_spec.has_value());
  EXPECT_EQ(fused_spec->shared_bytes(), 3072u);
}

// The expected values are twice sigma rounded up: 1.2 gives 2.4 and so 3, and 0.25 gives 0.5 and
// so 1. Sigma 11 reaches radius 22, the one whose shared memory is checked above.
TEST(Records, BilateralRadiusFollowsSigma) {
  EXPECT_EQ(core::kernels::nlmeans::NlmBilateralInfo::radius_for_sigma(0.25f), 1u);
  EXPECT_EQ(core::kernels::nlmeans::NlmBilateralInfo::radius_for_sigma(0.5f), 1u);
  EXPECT_EQ(core::kernels::nlmeans::NlmBilateralInfo::radius_for_sigma(1.2f), 3u);
  EXPECT_EQ(core::kernels::nlmeans::NlmBilateralInfo::radius_for_sigma(11.0f), 22u);
}

}  // namespace
}  // namespace lumivex::test::kernels::nlmeans
