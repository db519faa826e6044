// The argument records of every kernel an NL4D stream launches, built once
// from the stream's geometry and settings, so the kernels compiled when the
// stream is built are exactly the ones its passes launch.
//
// Owns: the record builders, queue_collab_fused and
// kernels_in_use. Depends on: the collaborative kernels, the regulariser,
// the services' motion layout, and the NL4D geometry and parameters.
// Thread safety: pure functions; a launch uses the caller's client.
#pragma once

#include <vector>

#include "analysis/motion/layout.hpp"
#include "kernels/collab/collab_normalise.hpp"
#include "kernels/collab/collab_zero_accum.hpp"
#include "kernels/collab/fused/collab_fused.hpp"
#include "kernels/motion/regularise.hpp"
#include "lumivex/error.hpp"
#include "lumivex/gpu/client.hpp"
#include "model/nl4d_params.hpp"
#include "streams/nl4d/geometry.hpp"

namespace lumivex::core::streams::nl4d {

Result<kernels::collab::CollabZeroAccumInfo> zero_record(const Nl4dGeometry& g);
kernels::collab::CollabNormaliseInfo normalise_record(const Nl4dGeometry& g);

// The stream's settings fixed for its life, from which its collab_fused
// record follows.
struct FusedSettings {
  const Nl4dGeometry* geometry = nullptr;
  const model::Nl4dParams* params = nullptr;
  const analysis::motion::MotionCtx* motion = nullptr;
  bool warp_uniform = false;
  // The form of collab_fused and the regulariser.
  kernels::DeviceForm form = kernels::DeviceForm::Direct;
};

// The stream's collab_fused record: one for the stream's life.
Result<kernels::collab::fused::CollabFusedInfo> fused_record(const FusedSettings& settings);

// Queues the pass's collab_fused launch.
Result<void> queue_collab_fused(gpu::GpuClient& client, const FusedSettings& settings,
                                const kernels::collab::fused::CollabFusedArgs& args);

// The descriptions of every kernel the stream launches (the regulariser only
// with field smoothing on).
Result<std::vector<gpu::KernelSpec>> kernels_in_use(const FusedSettings& settings,
                                                    bool regularises);

}  // namespace lumivex::core::streams::nl4d
