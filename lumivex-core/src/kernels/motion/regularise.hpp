// nl4d_mv_regularise: smooths one neighbour's block motion field before a
// collaborative pass. Each block picks, among seven candidates (its own
// vector, the median of its 3 x 3 neighbourhood, its four edge neighbours'
// vectors and zero), the one of least block SAD against the neighbour frame
// plus lambda_pixel times its L1 distance from the median, and gets a
// confidence from the plain SAD of its choice: 1 at or below the noise floor,
// falling to 0 where the excess reaches thsad.
//
// Owns: Nl4dMvRegulariseInfo, its arguments, description and launch.
// Depends on: the GPU runtime's client and kernel descriptions, and the
// regulariser's device functions. Thread safety: records and descriptions are
// values; a launch uses the caller's client, which one thread uses at a time.
#pragma once

#include <cstdint>
#include <string>

#include "kernels/common/device_form.hpp"
#include "kernels/common/record_table.hpp"
#include "lumivex/gpu/client.hpp"
#include "lumivex/gpu/kernel.hpp"

namespace lumivex::core::kernels::motion {

// Argument record of nl4d_mv_regularise; every field is compile-time.
struct Nl4dMvRegulariseInfo {
  uint32_t width = 0;     // frame width (row length of both planes)
  uint32_t height = 0;    // frame height
  uint32_t blksize = 1;   // block side in pixels, at most 32
  uint32_t step = 1;      // pixels between the origins of adjacent blocks
  uint32_t blocks_x = 1;  // blocks per row
  uint32_t blocks_y = 1;  // block rows

  friend bool operator==(const Nl4dMvRegulariseInfo&, const Nl4dMvRegulariseInfo&) = default;
};

// What a launch binds and passes, described field by field in the record's
// table (regularise.cpp), which also holds the extents a launch checks. A
// vector (vx, vy) maps centre pixel (x, y) to neighbour pixel (x + vx, y + vy).
struct Nl4dMvRegulariseArgs {
  gpu::BufferView centre;
  gpu::BufferView neighbour;
  gpu::BufferView mv_in;
  gpu::BufferView mv_out;
  gpu::BufferView confidence_out;
  float lambda_pixel = 0.0f;
  float sad_noise_floor = 0.0f;
  float thsad = 1.0f;
};

kernels::RecordTable<Nl4dMvRegulariseArgs> record_table(const Nl4dMvRegulariseInfo& info);

std::string debug_text(const Nl4dMvRegulariseInfo& info);

// Refuses an empty frame or block grid, a step of 0 and a block side outside
// 1..=32. Forms, with the same outputs bit for bit: Direct, a workgroup of
// 8 x 8 per block, one unit per slot's sum; any other, the CPU adapter's, one
// invocation per block, eight blocks of a row a workgroup, measuring each
// distinct vector once.
gpu::GpuResult<gpu::KernelSpec> kernel_spec(const Nl4dMvRegulariseInfo& info,
                                            kernels::DeviceForm form = kernels::DeviceForm::Direct);

// Queues one launch in `form`. Refuses views shorter than the record's
// geometry.
gpu::GpuResult<void> launch(gpu::GpuClient& client, const Nl4dMvRegulariseInfo& info,
                            const Nl4dMvRegulariseArgs& args,
                            kernels::DeviceForm form = kernels::DeviceForm::Direct);

}  // namespace lumivex::core::kernels::motion
