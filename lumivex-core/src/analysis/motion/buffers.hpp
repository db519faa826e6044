// Which motion buffers a stream's services keep, their sizes, and their
// allocation: vector fields, pair ring, input and guide pyramids, motion-
// compensated rings, confidence fields and the own-grid confidence pyramid
// and scratch field, on the geometry of mc_ctx or confidence_ctx.
//
// Owns: MotionLayout and MotionBuffers (the device buffers, for the life of
// the stream). Depends on: the GPU runtime's client, model/service_params.hpp,
// model/frame_shape.hpp (model::FrameShape) and the motion layout. Thread safety:
// values; buffers are only used through their stream's client.
#pragma once

#include <cstdint>
#include <optional>

#include "analysis/motion/layout.hpp"
#include "lumivex/error.hpp"
#include "lumivex/gpu/client.hpp"
#include "model/frame_shape.hpp"
#include "model/service_params.hpp"

namespace lumivex::core::analysis::motion {

// The motion configuration of a stream and the byte size of each of its
// motion buffers (0: the buffer does not exist).
struct MotionLayout {
  // Present when motion compensation is active (Mvtools and r > 0).
  std::optional<MotionCtx> mc_ctx;
  // Present when block confidence is wanted (hq temporal_confidence, r > 0)
  // and mc_ctx is absent; with mc_ctx the confidence uses its grid.
  std::optional<MotionCtx> confidence_ctx;
  settings::MotionEstimation estimation;
  bool chains = false;         // adjacent pairs are measured and chained
  uint32_t refine_radius = 0;  // the chained vectors' refinement radius
  // The direct search's fine level also looks around no motion
  // (ServiceParams::motion_still_window).
  bool still_window = false;
  uint32_t temporal_radius = 0;

  uint64_t mv_field = 0;               // 2r x S_v
  uint64_t pair_ring = 0;              // 4r x S_v, chaining only
  uint64_t pyramid_input = 0;          // luma pyramid of the input ring
  uint64_t pyramid_reference = 0;      // luma pyramid of the guide ring
  uint64_t compensated_input = 0;      // a ring like the input
  uint64_t compensated_reference = 0;  // a ring like the guide ring
  uint64_t confidence_buf = 0;         // 2r x S_c
  uint64_t confidence_pyramid = 0;     // one level-0 plane per slot
  uint64_t confidence_mv_scratch = 0;  // one unpadded vector field

  // `reach`: how many frames from the frame it aligns them to the stream
  // estimates neighbours, Auto chaining from 3 on: the temporal radius r
  // when not given (an NL-means stream), 2r for an NL4D stream.
  static MotionLayout of(const model::ServiceParams& params, const model::FrameShape& shape,
                         uint64_t alignment, std::optional<uint32_t> reach = std::nullopt);

  // The grid the confidence fields lie on: mc_ctx, else confidence_ctx.
  const MotionCtx* confidence_grid() const;
};

// The buffers of a layout; absent ones stay invalid handles.
struct MotionBuffers {
  gpu::GpuBuffer mv_field;
  gpu::GpuBuffer pair_ring;
  gpu::GpuBuffer pyramid_input;
  gpu::GpuBuffer pyramid_reference;
  gpu::GpuBuffer compensated_input;
  gpu::GpuBuffer compensated_reference;
  gpu::GpuBuffer confidence_buf;
  gpu::GpuBuffer confidence_pyramid;
  gpu::GpuBuffer confidence_mv_scratch;

  static Result<MotionBuffers> allocate(gpu::GpuClient& client, const MotionLayout& layout);

  // The pyramid block matching reads: the guide's when it exists.
  const gpu::GpuBuffer& search_pyramid() const {
    return pyramid_reference.valid() ? pyramid_reference : pyramid_input;
  }
};

}  // namespace lumivex::core::analysis::motion
