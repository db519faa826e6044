// Every motion kernel one stream launches, described when the stream is
// built and compiled with its other kernels, so the motion stages of a frame
// build no description and look up no compiled kernel: a frame only binds
// regions and queues launches.
//
// Owns: PyramidKernels, AnalyseKernels, ChainKernels and MotionKernelSet.
// Depends on: the motion launcher (kernel handles), the motion kernels'
// records, the motion layout and buffers and model/frame_shape.hpp
// (model::FrameShape). Thread safety: values; prepared once, then only read by the
// thread that drives the stream.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "analysis/motion/buffers.hpp"
#include "analysis/motion/layout.hpp"
#include "kernels/common/gpu_copy.hpp"
#include "kernels/motion/block_match_coarse.hpp"
#include "kernels/motion/block_match_fine.hpp"
#include "kernels/motion/chain_compose.hpp"
#include "kernels/motion/downscale.hpp"
#include "kernels/motion/extract_luma.hpp"
#include "kernels/motion/launcher.hpp"
#include "kernels/motion/pair_zero.hpp"
#include "kernels/motion/warp.hpp"
#include "lumivex/error.hpp"
#include "lumivex/gpu/client.hpp"
#include "model/frame_shape.hpp"

namespace lumivex::core::analysis::motion {

using kernels::motion::MotionKernel;
using FineKernel = MotionKernel<kernels::motion::NlmMcBlockMatchFineInfo>;
using ComposeKernel = MotionKernel<kernels::motion::NlmMcChainComposeInfo>;

// The pyramid of one ring slot on ctx's levels: the extraction of lane 0 of
// `lanes`, then one downscale per further level (downscale[i] writes level
// i + 1).
struct PyramidKernels {
  MotionKernel<kernels::motion::NlmMcExtractLumaInfo> extract;
  std::vector<MotionKernel<kernels::motion::NlmMcDownscaleInfo>> downscale;

  static gpu::GpuResult<PyramidKernels> describe(const MotionCtx& ctx, uint32_t lanes,
                                                 uint32_t width, uint32_t height);
};

// The direct analysis on ctx's grid: the coarse search of the top level when
// there is more than one, and the fine search of ctx.search_radius, both in
// `form`; with `still_window` and a coarse search, the fine search also
// looks around no motion (block_match_fine.hpp).
struct AnalyseKernels {
  std::optional<MotionKernel<kernels::motion::NlmMcBlockMatchCoarseInfo>> coarse;
  FineKernel fine;

  static gpu::GpuResult<AnalyseKernels> describe(
      const MotionCtx& ctx, uint32_t width, uint32_t height, bool write_confidence,
      kernels::DeviceForm form = kernels::DeviceForm::Direct, bool still_window = false);
};

// Chained estimation: the analysis of adjacent pairs (no confidence), the
// clearing of a pair slot, the walks of 1 .. reach frames each way and the
// refinement of the composed vectors.
struct ChainKernels {
  AnalyseKernels pair;
  MotionKernel<kernels::motion::NlmMcPairZeroInfo> zero;
  std::vector<ComposeKernel> forward;   // forward[s - 1] walks s frames ahead
  std::vector<ComposeKernel> backward;  // backward[s - 1] walks s frames back
  FineKernel refine;

  // The walk of `steps` frames in that direction; null beyond the reach.
  const ComposeKernel* walk(bool forward, uint32_t steps) const;
};

class MotionKernelSet {
 public:
  // The kernels of a layout for frames of `shape`, the block matching in
  // `form`; chains reach `chain_reach` frames either way (r for a window
  // centred on its middle frame, 2r for one whose centre may sit at either
  // end).
  static gpu::GpuResult<MotionKernelSet> describe(
      const MotionLayout& layout, const model::FrameShape& shape, uint32_t chain_reach,
      kernels::DeviceForm form = kernels::DeviceForm::Direct);

  // Every description, for compiling them with the stream's other kernels.
  std::vector<gpu::KernelSpec> specs() const;
  // Takes the compiled form of every kernel from the client (compiled
  // already when the specs went through the stream's batch).
  Result<void> prepare(gpu::GpuClient& client);
  // Whether every kernel has its compiled form.
  bool prepared() const;

  std::optional<PyramidKernels> pyramid;  // of mc_ctx, or the confidence grid's one level
  std::optional<AnalyseKernels> direct;   // neighbours searched directly (mc_ctx)
  std::optional<ChainKernels> chain;      // neighbours chained (mc_ctx)
  std::optional<MotionKernel<kernels::motion::NlmMcWarpInfo>> warp;
  std::optional<MotionKernel<kernels::GpuCopyInfo>> centre_copy;
  std::optional<AnalyseKernels> confidence;  // the own grid's zero-displacement match

 private:
  // Calls f on every kernel handle of `set`, in a fixed order.
  template <class Set, class F>
  static void for_each(Set& set, F&& f);
};

}  // namespace lumivex::core::analysis::motion
