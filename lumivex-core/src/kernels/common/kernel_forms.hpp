// Which form of each kernel a device runs: the one place that decides it.
// Several kernel families have forms that leave the same results bit for bit
// (device_form.hpp); a stream asks kernel_forms_for once, when it is built,
// and builds every kernel in the form the record names, so no other code
// looks at the device to choose a form.
//
// Owns: KernelForms, FormChoice, kernel_forms_for, offers_eight_lane_groups
// and the workgroups the fewer-reads forms build in groups of eight lanes.
// Depends on: the GPU runtime's device properties, device_form.hpp. Thread
// safety: values and pure functions.
#pragma once

#include <cstdint>

#include "kernels/common/device_form.hpp"
#include "lumivex/gpu/types.hpp"

namespace lumivex::core::kernels {

// The workgroups whose fewer-reads forms work in groups of eight lanes: the
// noise kernels' 64 units (eight blocks of a row), and the fused windows' 32
// columns of a block.
inline constexpr uint32_t kNoiseFewerReadsUnits = 64;
inline constexpr uint32_t kWindowFewerReadsUnits = 32;

// Every kernel family's form on one device. Forms of one kernel leave the
// same results bit for bit, so the record changes a stream's speed only. No
// member has a default: kernel_forms_for fills every one by name, so a family
// added here does not build until its rule is written there.
struct KernelForms {
  // nlm_noise_partial, nlm_temporal_noise_matched, nlm_temporal_noise_stats.
  DeviceForm noise;
  // The block matching (coarse and fine) and the motion-field smoothing.
  DeviceForm motion;
  // NL-means' fused windows, single and pair.
  DeviceForm windows;
  // collab_fused.
  DeviceForm collab;
  // The collaborative accumulators in one 64-bit add a contribution (the
  // weight and channel 0 in one word) rather than one 32-bit add each, where
  // the stream's sums stay within 32 bits; a stream whose sums can pass
  // them takes the wide layout on any form (streams/nl4d/accumulators.hpp).
  bool packed_accumulators;
  // collab_fused's searches in their counted form (warp_uniform), whose
  // control flow does not depend on the data, rather than branching.
  bool warp_uniform;
  // The fused windows also compile written out, in the background, and the
  // stream switches to that form between frames once it is ready.
  bool unrolled_windows;
  // The pair window launched as two kernels where a frame has both kinds of
  // workgroup: the inner groups from one compiled without the in-frame tests,
  // the edge groups from one with them (kernels/nlmeans/fused_window_spec.hpp,
  // PairGroups); else one launch over every group.
  bool split_pair_window;

  friend bool operator==(const KernelForms&, const KernelForms&) = default;
};

enum class FormChoice : uint8_t {
  Chosen,  // each family in the form its device runs best
  Direct,  // every family in its direct form, the accumulators unpacked
};

// The device takes workgroups of `units` invocations split into aligned
// groups of eight lanes that shuffle: subgroup shuffles, full subgroups of a
// multiple of eight lanes that divide `units`.
bool offers_eight_lane_groups(const gpu::DeviceProps& device, uint32_t units);

// The forms of every family on `device`, from its traits (DeviceTraits), its
// limits and its back end; never from its type. Chosen:
//   noise: fewer reads where storage reads are lane by lane (the CPU
//     adapter) and the device offers eight-lane groups of
//     kNoiseFewerReadsUnits (one of four-lane vectors does not), else direct;
//     the noise reading serves every stream, so its form may not be one the
//     device refuses;
//   motion and collab: fewer reads where storage reads are lane by lane,
//     else direct;
//   windows: fewer reads where storage reads are lane by lane and the device
//     offers eight-lane groups of kWindowFewerReadsUnits, else direct (as the
//     noise kernels);
//   packed_accumulators: where the device adds to 64-bit buffer words;
//   warp_uniform: on CUDA, whose warps run the counted searches in step;
//   unrolled_windows: on Vulkan devices whose drivers compile a pipeline when
//     it is made (GPUs), so the background compile is the whole cost, and the
//     window written out is the form the kernels were designed for (not
//     measurable here). Not where the driver compiles at a pipeline's first
//     dispatch (the CPU adapter): measured at 640x360, patch radius 4, search
//     radius 2, the loop form runs at 0.68 (single window) and 0.89 (pair
//     window) of the written-out form's speed, but the compile runs on the
//     device's only queue, so the switch would stall every stream of the
//     device for the whole compile (31 s for the single window, 190 s for the
//     pair, with its shader cache empty). Not on CUDA: NVRTC takes up to 16 s
//     for the largest written-out window against well under a second for the
//     loop (every kernel must compile in under 2 s), and a GPU's loop over
//     uniform offsets costs little beside the window's memory traffic;
//   split_pair_window: where a branch no invocation of a group takes still
//     costs its code (the CPU adapter: the pair window fell from 1.9 to 2.0
//     centre windows to about 1.8). A GPU's workgroup skips such a branch, so
//     one launch is kept there until a measurement on one says otherwise: the
//     split costs a pipeline more and a launch more per pair.
// Direct: every DeviceForm direct, the accumulators unpacked and the pair
// window whole, which every device takes (the wide layout of a stream that
// needs it stays: it is not a form but what keeps its sums right);
// warp_uniform and unrolled_windows as chosen, since both searches and both
// windows are one body on every device and the choice follows the
// accelerator's compiler, not the device's reads.
KernelForms kernel_forms_for(const gpu::DeviceProps& device,
                             FormChoice choice = FormChoice::Chosen);

}  // namespace lumivex::core::kernels
