/*
 * Moves the byte buffer out of a frame's output, or returns a broken-invariant error when it holds
 * another alternative.
 */
#include "lumivex/core/frame/output.hpp"

#include "lumivex/core/setup/invariant.hpp"

namespace lumivex::core {

Result<ByteBuffer> expect_wire(FrameOutput output) {
  auto* bytes = std::get_if<ByteBuffer>(&output.data);
  if (bytes == nullptr) {
    return std::unexpected(
        broken_invariant("PlanarDenoiser builds every Denoiser in wire output format"));
  }
  return std::move(*bytes);
}

}  // namespace lumivex::core
