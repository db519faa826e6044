// Every kernel's argument record written back field by field through a
// round-trip kernel on the Vulkan device: its constants, scalars and
// buffers as the record's table describes them arrive where the table says,
// with the values the host gave.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "kernels/collab/collab_normalise.hpp"
#include "kernels/collab/collab_zero_accum.hpp"
#include "kernels/collab/fused/collab_fused.hpp"
#include "kernels/common/gpu_copy.hpp"
#include "kernels/common/gpu_pack_wire.hpp"
#include "kernels/common/gpu_unpack_wire.hpp"
#include "kernels/common/gpu_zero_buffers.hpp"
#include "kernels/motion/block_match_coarse.hpp"
#include "kernels/motion/block_match_fine.hpp"
#include "kernels/motion/chain_compose.hpp"
#include "kernels/motion/downscale.hpp"
#include "kernels/motion/extract_luma.hpp"
#include "kernels/motion/pair_zero.hpp"
#include "kernels/motion/regularise.hpp"
#include "kernels/motion/warp.hpp"
#include "kernels/nlmeans/nlm_accumulate.hpp"
#include "kernels/nlmeans/nlm_bilateral.hpp"
#include "kernels/nlmeans/nlm_distance.hpp"
#include "kernels/nlmeans/nlm_distance_pair.hpp"
#include "kernels/nlmeans/nlm_distance_pair_ref.hpp"
#include "kernels/nlmeans/nlm_distance_ref.hpp"
#include "kernels/nlmeans/nlm_finish.hpp"
#include "kernels/nlmeans/nlm_fused_pair_window.hpp"
#include "kernels/nlmeans/nlm_fused_pair_window_ref.hpp"
#include "kernels/nlmeans/nlm_fused_single_window.hpp"
#include "kernels/nlmeans/nlm_fused_single_window_ref.hpp"
#include "kernels/nlmeans/nlm_horizontal_sum.hpp"
#include "kernels/nlmeans/nlm_horizontal_sum_pair.hpp"
#include "kernels/nlmeans/nlm_vertical_weight.hpp"
#include "kernels/nlmeans/nlm_vweight_pair_accumulate.hpp"
#include "kernels/noise/nlm_noise_partial.hpp"
#include "kernels/noise/nlm_noise_reduce.hpp"
#include "kernels/noise/nlm_temporal_noise_matched.hpp"
#include "kernels/noise/nlm_temporal_noise_stats.hpp"
#include "kernels/noise/nlm_temporal_stats_zero.hpp"
#include "lumivex-core/kernels/round_trip.hpp"
#include "support/device.hpp"

namespace lumivex::test::records {
namespace {

// Builds one argument record per row, hides its type behind a std::function, and sends the rows
// one after another to a single Vulkan client. A row's closure derives the kernel description and
// the field table from the same record, then hands both to expect_round_trip, which swaps the
// kernel's body for one that writes the fields back. The rows share nothing but the client, and
// the name in a row only labels failures, so it may carry a remark such as "split planes". A new
// kernel needs its header included and a row in the list.
struct Case {
  const char* kernel;
  std::function<void(gpu::GpuClient&)> run;
};

// A collaborative record of a 33 x 17 frame with radius 1, following the
// motion field of 8 x 8 blocks, pooled.
core::kernels::collab::fused::CollabFusedInfo collab_fused_record() {
  namespace f = core::kernels::collab::fused;
  // The fields are assigned by name because the record is long and several of its values follow
  // from others. Nothing here recomputes them, so a change of frame size, block step or radius
  // must be carried through by hand to the lines that depend on it.
  f::CollabFusedInfo info;
  info.n = 2;
  info.radius = 1;
  // The argument repeats the radius set above; the two have to change together.
  info.grid_frames = f::grid_frames_for(1);
  info.refine = 3;
  info.blk_step = 8;
  info.blksize = 8;
  // Block counts round up so that the partial blocks at the right and bottom edges are covered: 33
  // / 8 gives 5 columns and 17 / 8 gives 3 rows.
  info.blocks_x = 5;
  info.blocks_y = 3;
  // Both strides come from the 5 x 3 = 15 blocks: 2 * 15 = 30 here, and 15 for the confidence
  // stride below.
  info.mv_stride = 2 * 5 * 3;
  info.conf_stride = 5 * 3;
  info.width = 33;
  info.height = 17;
  info.channels = 2;
  info.stored_ch = 2;
  info.spatial_radius = 9;
  // The sizes below come from the kernel's own helpers rather than literals, so they follow its
  // layout if that changes. Their arguments are the frame's width for columns and its height for
  // rows, written out again.
  info.refs_x = f::refs_x_for(33);
  info.map_cols = f::map_cells_for(33);
  info.map_rows = f::map_cells_for(17);
  info.pooled = true;
  return info;
}

// The record of `info` and its own description.
template <class Info>
std::function<void(gpu::GpuClient&)> of(Info info) {
  // The record is captured by value because the closure is stored in the list and runs long after
  // this function's parameter is gone; a reference would dangle. The description is also made only
  // when the closure runs, so a refused record shows up as a failure of its own case and not while
  // the list is built.
  return [info](gpu::GpuClient& client) {
    // Each record's functions are found beside its type.
    auto spec = kernel_spec(info);
    // A fatal assertion returns from the enclosing function, which must therefore return void, as
    // this lambda does. It leaves only this case, before the refused description is dereferenced,
    // and the loop in the test goes on with the next one.
    ASSERT_TRUE(spec) << spec.error().chain();
    // The description is passed by value, so the round trip can rename it, replace its body and
    // add its output buffer without touching anything kept here.
    expect_round_trip(client, record_table(info), *spec);
  };
}

// Most rows use a 33 x 17 frame, whose sides are odd and differ, so width and height cannot be
// mistaken for one another in the values read back. The braced records are positional: their
// numbers follow the member order of each type, and reordering members of the same type would
// still compile. The round trip would not notice either, since its expected values come from the
// same record. Records built by for_frame are unwrapped with value(), because that factory can
// refuse its arguments. The 561 given to collab_zero_accum is 33 * 17.
std::vector<Case> cases() {
  return {
      {"gpu_copy", of(core::kernels::GpuCopyInfo::for_length(1000))},
      {"gpu_zero_buffers", of(core::kernels::GpuZeroBuffersInfo::for_frame(300, 4).value())},
      {"gpu_unpack_wire", of(core::kernels::GpuUnpackWireInfo::for_frame(300, 3, 2).value())},
      {"gpu_pack_wire, split planes",
       of(core::kernels::GpuPackWireInfo::for_frame(300, 2, 4).value())},
      {"nlm_temporal_stats_zero",
       of(core::kernels::noise::NlmTemporalStatsZeroInfo::for_length(77))},
      {"nlm_noise_partial", of(core::kernels::noise::NlmNoisePartialInfo{4, 33, 17, 3, 16, 8})},
      {"nlm_noise_reduce", of(core::kernels::noise::NlmNoiseReduceInfo{64})},
      {"nlm_temporal_noise_matched",
       of(core::kernels::noise::NlmTemporalNoiseMatchedInfo{2, 33, 17, 2, 3})},
      {"nlm_temporal_noise_stats, quadrant groups",
       of(core::kernels::noise::NlmTemporalNoiseStatsInfo{2, 33, 17, 2, 16, true})},
      {"nlm_temporal_noise_stats",
       of(core::kernels::noise::NlmTemporalNoiseStatsInfo{1, 33, 17, 1, 16, false})},
      {"nlm_mc_pair_zero", of(core::kernels::motion::NlmMcPairZeroInfo::for_length(64))},
      {"nlm_mc_extract_luma", of(core::kernels::motion::NlmMcExtractLumaInfo{4, 33, 17})},
      {"nlm_mc_downscale", of(core::kernels::motion::NlmMcDownscaleInfo{33, 17, 16, 8})},
      {"nlm_mc_warp", of(core::kernels::motion::NlmMcWarpInfo{2, 8, 5, 3, 33, 17})},
      {"nlm_mc_chain_compose",
       of(core::kernels::motion::NlmMcChainComposeInfo{false, 3, 4, 32, 64, 8, 33, 17, 5, 3})},
      {"nlm_mc_block_match_coarse",
       of(core::kernels::motion::NlmMcBlockMatchCoarseInfo{16, 8, 4, 4, 2, 2, 5, 3, 8})},
      {"nlm_mc_block_match_fine",
       of(core::kernels::motion::NlmMcBlockMatchFineInfo{true, 33, 17, 16, 8, 2, 5})},
      {"nlm_accumulate", of(core::kernels::nlmeans::NlmAccumulateInfo{2, 33, 17})},
      {"nlm_finish", of(core::kernels::nlmeans::NlmFinishInfo{4, 33, 17, 3, true})},
      {"nlm_bilateral", of(core::kernels::nlmeans::NlmBilateralInfo{4, 33, 17, 3, 2, 32, 8})},
      {"nlm_distance", of(core::kernels::nlmeans::NlmDistanceInfo{2, 33, 17, 2})},
      {"nlm_distance_ref", of(core::kernels::nlmeans::NlmDistanceRefInfo{4, 33, 17, 3})},
      {"nlm_distance_pair", of(core::kernels::nlmeans::NlmDistancePairInfo{1, 33, 17, 1})},
      {"nlm_distance_pair_ref", of(core::kernels::nlmeans::NlmDistancePairRefInfo{2, 33, 17, 2})},
      {"nlm_horizontal_sum", of(core::kernels::nlmeans::NlmHorizontalSumInfo{33, 17, 3, 32, 8})},
      {"nlm_horizontal_sum_pair",
       of(core::kernels::nlmeans::NlmHorizontalSumPairInfo{33, 17, 2, 16, 8})},
      {"nlm_vertical_weight", of(core::kernels::nlmeans::NlmVerticalWeightInfo{33, 17, 3, 32, 8})},
      {"nlm_vweight_pair_accumulate", of(core::kernels::nlmeans::NlmVweightPairAccumulateInfo{
                                          4, true, 33, 17, 2, 32, 8, 8, 5, 3})},
      {"nlm_fused_single_window",
       of(core::kernels::nlmeans::NlmFusedSingleWindowInfo{1, 33, 17, 1, 2, 3, 32, 8})},
      {"nlm_fused_single_window_ref",
       of(core::kernels::nlmeans::NlmFusedSingleWindowRefInfo{4, 33, 17, 3, 1, 2, 16, 8})},
      {"nlm_fused_pair_accumulate_window",
       of(core::kernels::nlmeans::NlmFusedPairAccumulateWindowInfo{2, true, 33, 17, 2, 2, 1, 32, 8,
                                                                   8, 5, 3})},
      {"nlm_fused_pair_accumulate_window_ref",
       of(core::kernels::nlmeans::NlmFusedPairAccumulateWindowRefInfo{1, false, 33, 17, 1, 1, 2, 32,
                                                                      8, 1, 1, 1})},
      {"collab_normalise", of(core::kernels::collab::CollabNormaliseInfo{4, 33, 17, 3, 4})},
      {"collab_zero_accum",
       of(core::kernels::collab::CollabZeroAccumInfo::for_frame(lumivex::CheckedSize(561), 2)
              .value())},
      {"collab_fused", of(collab_fused_record())},
      {"nl4d_mv_regularise", of(core::kernels::motion::Nl4dMvRegulariseInfo{33, 17, 16, 8, 5, 3})},
  };
}

// Runs the whole list in one test, so a single run reports the failures of several kernels instead
// of stopping at the first.
TEST(RecordRoundTrip, EveryFieldArrivesWhereItsTableSays) {
  std::string reason;
  gpu::GpuClient* client = nlm::vulkan_client(&reason);
  // The loop dereferences the client without another check, so a null one has to end the test
  // here, with the reason the lookup wrote.
  if (client == nullptr) LMX_MISSING(reason);
  for (const Case& c : cases()) {
    // The trace lives for one iteration and adds the row's name to failures raised inside the
    // closure, whose own messages name just the record or the field.
    SCOPED_TRACE(c.kernel);
    c.run(*client);
  }
}

}  // namespace
}  // namespace lumivex::test::records
