#include "kernels/collab/collab_normalise.hpp"

#include <array>
#include <string_view>

#include "kernels/common/helpers.hpp"
#include "kernels/common/launch_shape.hpp"
#include "kernels/common/view_checks.hpp"

namespace lumivex::core::kernels::collab {

using kernels::check_view_elements;

namespace {

using kernels::const_int;
using kernels::const_u32;
using kernels::FieldText;
using kernels::record_fault;

constexpr std::string_view kName = "collab_normalise";
constexpr gpu::GroupDims kGroup{32, 8, 1};

// One invocation normalises pixel (x, y), its absolute index along x and y;
// threads outside the frame return at once. With w = wsum[q], q =
// frame_offset + y x WIDTH + x: lane c < CHANNELS is (float(accum[q x
// STORED_CH + c]) x 5) / float(w), product first, when w != 0 (a negative sum
// is divided by too), else lane c of the ring's pixel q, the slot's source.
// Spare lanes are 0.0. No shared memory. Before it runs: every pass that
// adds into the slot has been launched on the same client.
constexpr std::string_view kBody = R"(
void kernel_main() {
  uint x = gl_GlobalInvocationID.x;
  uint y = gl_GlobalInvocationID.y;
  if (x >= WIDTH || y >= HEIGHT) {
    return;
  }
  uint p = y * WIDTH + x;
  uint q = frame_offset + p;
  int w = wsum[q];
  PIX source = ring[q];
  PIX res = PIX(0.0f);
#if LANES == 1
  if (w != 0) {
    res = (float(accum[q * STORED_CH]) * 5.0f) / float(w);
  } else {
    res = source;
  }
#else
  for (uint c = 0u; c < CHANNELS; ++c) {
    if (w != 0) {
      res[c] = (float(accum[q * STORED_CH + c]) * 5.0f) / float(w);
    } else {
      res[c] = source[c];
    }
  }
#endif
  output[p] = res;
}
)";

}  // namespace

std::string debug_text(const CollabNormaliseInfo& info) {
  return FieldText("CollabNormaliseInfo")
      .field("n", info.n)
      .field("width", info.width)
      .field("height", info.height)
      .field("channels", info.channels)
      .field("stored_ch", info.stored_ch)
      .done();
}

gpu::GpuResult<gpu::KernelSpec> kernel_spec(const CollabNormaliseInfo& info) {
  if (auto ok = kernels::check_frame(kName, info.n, info.channels, info.width, info.height); !ok) {
    return std::unexpected(ok.error());
  }
  if (info.stored_ch < info.channels || info.stored_ch > 4) {
    return record_fault(kName, "stored_ch=" + std::to_string(info.stored_ch) + " must hold the " +
                                   std::to_string(info.channels) + " channels and be at most 4");
  }
  const gpu::ElemType pix = *kernels::pixel_elem(kName, info.n);
  gpu::KernelSpec spec;
  spec.name = kName;
  spec.group = kGroup;
  spec.buffers = {{"accum", gpu::ElemType::Int, gpu::Access::ReadOnly},
                  {"wsum", gpu::ElemType::Int, gpu::Access::ReadOnly},
                  {"output", pix, gpu::Access::WriteOnly},
                  {"ring", pix, gpu::Access::ReadOnly}};
  spec.scalars = {{"frame_offset", gpu::ScalarType::Uint}};
  spec.consts = {const_int("LANES", static_cast<int64_t>(info.n)), const_u32("WIDTH", info.width),
                 const_u32("HEIGHT", info.height), const_u32("CHANNELS", info.channels),
                 const_u32("STORED_CH", info.stored_ch)};
  spec.includes = {kernels::kPixelSource};
  spec.body = kBody;
  return spec;
}

gpu::GpuResult<void> launch(gpu::GpuClient& client, const CollabNormaliseInfo& info,
                            const gpu::BufferView& accum, const gpu::BufferView& wsum,
                            const gpu::BufferView& output, const gpu::BufferView& ring,
                            uint32_t frame_offset) {
  auto spec = kernel_spec(info);
  if (!spec) return std::unexpected(spec.error());
  const uint64_t pixels = uint64_t{info.width} * info.height;
  const uint64_t end = uint64_t{frame_offset} + pixels;
  const uint64_t pix_bytes = 4 * info.n;
  if (auto ok = check_view_elements(kName, "accum", accum, end * info.stored_ch, 4); !ok) {
    return ok;
  }
  if (auto ok = check_view_elements(kName, "wsum", wsum, end, 4); !ok) return ok;
  if (auto ok = check_view_elements(kName, "output", output, pixels, pix_bytes); !ok) return ok;
  if (auto ok = check_view_elements(kName, "ring", ring, end, pix_bytes); !ok) return ok;
  const std::array bindings{accum, wsum, output, ring};
  const std::array<gpu::ScalarValue, 1> scalars{frame_offset};
  return client.launch(*spec, kernels::image_grid(info.width, info.height, kGroup), bindings,
                       scalars);
}

}  // namespace lumivex::core::kernels::collab
