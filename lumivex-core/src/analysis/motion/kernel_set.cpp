/*
 * Builds the descriptions of a stream's motion kernels from its layout, then attaches the compiled
 * forms to them. Describing runs straight through all parts of the layout while one optional fault
 * collects the first refusal, and the partly filled set is dropped at the end if there was one.
 * Afterwards specs() lists the descriptions and prepare() hands the compiled kernels back to the
 * handles. Both rely on for_each visiting the handles in the same order, so the set must not
 * change shape between the two walks inside prepare().
 */
#include "analysis/motion/kernel_set.hpp"

#include "analysis/motion/analyse.hpp"
#include "analysis/motion/chain.hpp"
#include "analysis/motion/compensate.hpp"
#include "analysis/motion/confidence.hpp"
#include "kernels/common/launch_shape.hpp"

namespace lumivex::core::analysis::motion {
namespace {

// Keeps the first refusal in `fault`; a described group goes into `into`.
template <class T>
void adopt(gpu::GpuResult<T> described, T& into, std::optional<gpu::GpuFault>& fault) {
  // A refused description leaves `into` as it was, default-built. That is harmless only because
  // each describe function checks `fault` before it returns its result.
  if (described) {
    into = std::move(*described);
  } else if (!fault) {
    fault = described.error();
  }
}

// Describes the kernel of `info` into `into`, in `form` where it has forms.
template <class Info>
void put(const Info& info, MotionKernel<Info>& into, std::optional<gpu::GpuFault>& fault,
         kernels::DeviceForm form = kernels::DeviceForm::Direct) {
  adopt(kernels::motion::describe(info, form), into, fault);
}

// The same for a record whose builder may refuse it.
template <class Info>
void put(const gpu::GpuResult<Info>& info, MotionKernel<Info>& into,
         std::optional<gpu::GpuFault>& fault) {
  // A refused record never reaches the kernel description; its error takes the same path as a
  // refused kernel, and an earlier fault still wins.
  if (info) {
    put(*info, into, fault);
  } else if (!fault) {
    fault = info.error();
  }
}

}  // namespace

gpu::GpuResult<PyramidKernels> PyramidKernels::describe(const MotionCtx& ctx, uint32_t lanes,
                                                        uint32_t width, uint32_t height) {
  std::optional<gpu::GpuFault> fault;
  PyramidKernels out;
  put(kernels::motion::NlmMcExtractLumaInfo{.n = lanes, .width = width, .height = height},
      out.extract, fault);
  // Level 0 comes from the extraction, so the loop starts at 1 and adds one kernel fewer than
  // there are levels. For 1920x1080 and three levels it describes 1920x1080 to 960x540, then
  // 960x540 to 480x270.
  for (uint32_t level = 1; level < ctx.pyramid_levels; ++level) {
    const LevelDims below = level_dims(width, height, level - 1);
    const LevelDims here = level_dims(width, height, level);
    put(kernels::motion::NlmMcDownscaleInfo{.src_width = below.width,
                                            .src_height = below.height,
                                            .dst_width = here.width,
                                            .dst_height = here.height},
        out.downscale.emplace_back(), fault);
  }
  if (fault) return std::unexpected(std::move(*fault));
  return out;
}

gpu::GpuResult<AnalyseKernels> AnalyseKernels::describe(const MotionCtx& ctx, uint32_t width,
                                                        uint32_t height, bool write_confidence,
                                                        kernels::DeviceForm form,
                                                        bool still_window) {
  std::optional<gpu::GpuFault> fault;
  AnalyseKernels out;
  const bool coarse = ctx.pyramid_levels > 1;
  if (coarse) {
    // `coarse` stays empty for a one-level pyramid, and for_each skips it then.
    put(coarse_info(ctx, width, height), out.coarse.emplace(), fault, form);
  }
  // Without a coarse search the fine one runs around no motion already.
  put(fine_info(ctx, width, height, ctx.search_radius, write_confidence, still_window && coarse),
      out.fine, fault, form);
  if (fault) return std::unexpected(std::move(*fault));
  return out;
}

// Steps count from 1 while the vectors count from 0, so walk(true, 3) is forward[2]. Zero steps
// would wrap the index and is answered with null, like a walk beyond the reach. The pointer refers
// into this object and lasts only as long as its vectors are left alone.
const ComposeKernel* ChainKernels::walk(bool ahead, uint32_t steps) const {
  const std::vector<ComposeKernel>& walks = ahead ? forward : backward;
  if (steps == 0 || steps > walks.size()) return nullptr;
  return &walks[steps - 1];
}

gpu::GpuResult<MotionKernelSet> MotionKernelSet::describe(const MotionLayout& layout,
                                                          const model::FrameShape& shape,
                                                          uint32_t chain_reach,
                                                          kernels::DeviceForm form) {
  const uint32_t w = shape.width;
  const uint32_t h = shape.height;
  MotionKernelSet set;
  std::optional<gpu::GpuFault> fault;
  // Confidence output follows from the size of the confidence buffer: with 0 bytes there is
  // nothing to write to, and the kernels are described without it.
  const bool write_confidence = layout.confidence_buf != 0;
  // The main grid takes precedence: the confidence grid is looked at only when mc_ctx is empty.
  // Each emplace() below happens before its description is known to be good, which the fault check
  // at the end covers.
  if (layout.mc_ctx) {
    const MotionCtx& ctx = *layout.mc_ctx;
    const uint32_t r = layout.temporal_radius;
    adopt(PyramidKernels::describe(ctx, shape.lanes, w, h), set.pyramid.emplace(), fault);
    put(warp_info(ctx, shape.lanes, w, h), set.warp.emplace(), fault);
    // The copy's length has to fit the 32-bit field of its record. A frame with too many floats
    // becomes a fault here instead of a truncated length.
    const auto frame =
        kernels::record_u32(kernels::GpuCopy::kName, shape.frame_floats(), "a frame's floats");
    put(frame ? gpu::GpuResult<kernels::GpuCopyInfo>(kernels::GpuCopyInfo::for_length(*frame))
              : std::unexpected(frame.error()),
        set.centre_copy.emplace(), fault);
    if (layout.chains) {
      ChainKernels& chain = set.chain.emplace();
      // The adjacent pairs' search has the same coarse level, and a chain
      // adds up its misses.
      adopt(AnalyseKernels::describe(ctx, w, h, false, form, layout.still_window), chain.pair,
            fault);
      put(pair_zero_info(ctx), chain.zero, fault);
      // The push order gives walk() its indexing: the walk of s steps lands at s - 1 in both
      // vectors. A reach of 0 leaves them empty. The 2 * r passed along equals the modulus by
      // which pair_slot_of wraps frame numbers.
      for (uint32_t steps = 1; steps <= chain_reach; ++steps) {
        put(compose_info(ctx, w, h, 2 * r, true, steps), chain.forward.emplace_back(), fault);
        put(compose_info(ctx, w, h, 2 * r, false, steps), chain.backward.emplace_back(), fault);
      }
      // The refinement searches refine_radius instead of the context's search radius. It also
      // carries the confidence output, because the pair analysis above was described without one.
      put(fine_info(ctx, w, h, layout.refine_radius, write_confidence), chain.refine, fault, form);
    } else {
      adopt(AnalyseKernels::describe(ctx, w, h, write_confidence, form, layout.still_window),
            set.direct.emplace(), fault);
    }
  } else if (layout.confidence_ctx) {
    // The own grid matches each block within the main pass's search radius.
    const MotionCtx ctx = confidence_match_ctx(*layout.confidence_ctx);
    // Without motion compensation only the pyramid and this match are described; warp, centre
    // copy, direct and chain stay empty.
    adopt(PyramidKernels::describe(ctx, shape.lanes, w, h), set.pyramid.emplace(), fault);
    adopt(AnalyseKernels::describe(ctx, w, h, true, form), set.confidence.emplace(), fault);
  }
  if (fault) return std::unexpected(std::move(*fault));
  return set;
}

// One traversal serves const and mutable sets, so listing, preparing and checking see the same
// handles in the same order. A new kernel member has to be added here, or it is neither compiled
// nor checked.
template <class Set, class F>
void MotionKernelSet::for_each(Set& set, F&& f) {
  const auto analyse = [&](auto& a) {
    if (a.coarse) f(*a.coarse);
    f(a.fine);
  };
  if (set.pyramid) {
    f(set.pyramid->extract);
    for (auto& k : set.pyramid->downscale) f(k);
  }
  if (set.direct) analyse(*set.direct);
  if (set.chain) {
    analyse(set.chain->pair);
    f(set.chain->zero);
    for (auto& k : set.chain->forward) f(k);
    for (auto& k : set.chain->backward) f(k);
    f(set.chain->refine);
  }
  if (set.warp) f(*set.warp);
  if (set.centre_copy) f(*set.centre_copy);
  if (set.confidence) analyse(*set.confidence);
}

std::vector<gpu::KernelSpec> MotionKernelSet::specs() const {
  std::vector<gpu::KernelSpec> out;
  for_each(*this, [&](const kernels::motion::KernelHandle& k) { out.push_back(k.spec); });
  return out;
}

// The kernels come back in the order of `all`, and the second walk matches them to handles by
// position alone. On failure it returns before that walk, so no handle is changed.
Result<void> MotionKernelSet::prepare(gpu::GpuClient& client) {
  const std::vector<gpu::KernelSpec> all = specs();
  auto prepared = client.prepare_all(all);
  if (!prepared) {
    return std::unexpected(prepared.error().error().context("motion kernels could not be built"));
  }
  size_t i = 0;
  for_each(*this, [&](kernels::motion::KernelHandle& k) { k.prepared = (*prepared)[i++]; });
  return {};
}

// A set without kernels counts as prepared, since no handle contradicts the initial true.
bool MotionKernelSet::prepared() const {
  bool all = true;
  for_each(*this, [&](const kernels::motion::KernelHandle& k) { all = all && k.prepared.valid(); });
  return all;
}

}  // namespace lumivex::core::analysis::motion
