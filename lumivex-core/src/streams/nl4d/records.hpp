// The argument records of every kernel an NL4D stream launches, built once
// from the stream's geometry and settings into its kernel set, so the
// kernels compiled when the stream is built are exactly the ones its passes
// launch.
//
// Owns: FusedSettings, Nl4dKernelSet, the record builders, kernel_set,
// kernels_in_use and queue_collab_fused. Depends on: the collaborative
// kernels, the regulariser, the services' motion layout, and the NL4D
// geometry and parameters. Thread safety: pure functions; a launch uses the
// caller's client.
#pragma once

#include <optional>
#include <vector>

#include "analysis/motion/layout.hpp"
#include "kernels/collab/collab_normalise.hpp"
#include "kernels/collab/collab_zero_accum.hpp"
#include "kernels/collab/fused/collab_fused.hpp"
#include "kernels/common/gpu_pack_wire.hpp"
#include "kernels/common/gpu_unpack_wire.hpp"
#include "kernels/motion/regularise.hpp"
#include "lumivex/core/stream_settings.hpp"
#include "lumivex/error.hpp"
#include "lumivex/gpu/client.hpp"
#include "model/nl4d_params.hpp"
#include "streams/nl4d/geometry.hpp"

namespace lumivex::core::streams::nl4d {

// The stream's settings fixed for its life, from which its kernel set
// follows. Every field is given (no defaults: a fill that leaves one out
// fails the build).
struct FusedSettings {
  const Nl4dGeometry* geometry;
  const model::Nl4dParams* params;
  const analysis::motion::MotionCtx* motion;
  bool warp_uniform;
  // The form of collab_fused (the collab member of the stream's forms).
  kernels::DeviceForm form;
  // The form of the regulariser, a motion kernel (the motion member).
  kernels::DeviceForm motion_form;
};

// Every kernel the stream launches, by the record it is compiled and
// launched with; filled by name with no defaults, so a kernel added here
// fails the build where the set is made until it is given, and where its
// descriptions are listed until it is listed.
struct Nl4dKernelSet {
  kernels::collab::CollabZeroAccumInfo zero;
  kernels::collab::CollabNormaliseInfo normalise;
  kernels::collab::fused::CollabFusedInfo fused;
  // With field smoothing on.
  std::optional<kernels::motion::Nl4dMvRegulariseInfo> regularise;
  // With wire output: frames come in and go out as wire words of the output
  // depth, which is the clip's (the facade pushes frames of its own depth).
  std::optional<kernels::GpuUnpackWireInfo> unpack;
  std::optional<kernels::GpuPackWireInfo> pack;
  kernels::DeviceForm form;         // of collab_fused
  kernels::DeviceForm motion_form;  // of the regulariser
};

Result<kernels::collab::CollabZeroAccumInfo> zero_record(const Nl4dGeometry& g);
kernels::collab::CollabNormaliseInfo normalise_record(const Nl4dGeometry& g);
// The stream's collab_fused record: one for the stream's life.
Result<kernels::collab::fused::CollabFusedInfo> fused_record(const FusedSettings& settings);

// The stream's kernel set (the regulariser only when it regularises, the
// wire kernels only with an output depth).
Result<Nl4dKernelSet> kernel_set(const FusedSettings& settings, bool regularises,
                                 std::optional<core::settings::Depth> output_depth);

// The descriptions of every kernel of the set, each in its form.
Result<std::vector<gpu::KernelSpec>> kernels_in_use(const Nl4dKernelSet& set);

// Queues a pass's collab_fused launch.
Result<void> queue_collab_fused(gpu::GpuClient& client, const Nl4dKernelSet& set,
                                const kernels::collab::fused::CollabFusedArgs& args);

}  // namespace lumivex::core::streams::nl4d
