/*
 * Derives a kernel set's key from the text forms of the plane options and the frame layout.
 */
#include "lumivex/core/planar/kernel_key.hpp"

namespace lumivex::core {

KernelSetKey kernel_key(const PlaneOptions& options, const FrameLayout& layout) {
  return kernel_key_from_texts(to_text(options), to_text(layout));
}

}  // namespace lumivex::core
