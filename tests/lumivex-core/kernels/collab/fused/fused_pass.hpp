// One collaborative pass on the Vulkan device, as an NL4D stream would run
// it: a window of 2r + 1 frames in a ring whose slots are rotated, motion
// fields that follow a known pan, every accumulator slot cleared, one
// collab_fused launch, and the centre slot normalised.
//
// Owns: PassInput, PassOutput, run_pass. Depends on: lumivex_kernels and the
// GPU runtime. Thread safety: uses the caller's client.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "kernels/collab/fused/collab_fused.hpp"
#include "lumivex-core/kernels/collab/fused/pass_tables.hpp"
#include "lumivex/gpu/client.hpp"

namespace lumivex::test::kernels::collab::fused {

struct PassInput {
  uint32_t width = 40, height = 24, channels = 1, radius = 1;
  bool warp_uniform = false, pooled = false;
  core::kernels::collab::AccumLayout layout = core::kernels::collab::AccumLayout::Pair;
  core::kernels::collab::fused::DeviceForm form = core::kernels::collab::fused::DeviceForm::Direct;
  // 2r + 1 frames in window order, `lanes` floats per pixel.
  std::vector<std::vector<float>> frames;
  int32_t dx = 0, dy = 0;  // the pan, pixels per frame
  float sigma = 0.04f;     // every channel's noise sigma
  float lambda_ht = 2.7f;
  uint32_t spatial_radius = 2, refine = 1;
  // A grid taller than the reference rows, to show that nothing is stored
  // past them; 0 uses the record's own grid.
  uint32_t extra_rows = 0;
};

uint32_t lanes_for(uint32_t channels);

// The accumulators in the pair layout's terms, whatever the record's layout:
// 32-bit sums widened, the wide layout's as they are.
struct PassOutput {
  std::vector<int64_t> accum, wsum;
  std::vector<float> group_weight;  // refs_x x refs_y entries, then 64 guard entries
  std::vector<float> centre;        // the normalised centre slot
};

inline constexpr float kWeightSentinel = -7.0f;

core::kernels::collab::fused::CollabFusedInfo info_for(const PassInput& in);
// The ring slot of window position q.
uint32_t slot_of(uint32_t q, uint32_t radius);

// Runs the pass; a fault fails the calling test and returns nothing.
std::optional<PassOutput> run_pass(gpu::GpuClient& client, const PassInput& in);

// The record of a stream of `shape`, its geometry following the frame.
core::kernels::collab::fused::CollabFusedInfo info_for(const PassShape& shape);

// The same pass from tables and scalars given in full: every slot cleared,
// one launch of the kernel in `form` (on a grid `extra_rows` taller than the
// record's), the centre slot normalised.
std::optional<PassOutput> run_pass(gpu::GpuClient& client,
                                   const core::kernels::collab::fused::CollabFusedInfo& info,
                                   const PassTables& tables, uint32_t extra_rows = 0,
                                   core::kernels::collab::fused::DeviceForm form =
                                       core::kernels::collab::fused::DeviceForm::Direct);

}  // namespace lumivex::test::kernels::collab::fused
