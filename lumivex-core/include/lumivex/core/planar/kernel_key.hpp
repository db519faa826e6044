// The identity of the kernels one filter instance compiles, for the
// cross-process warm-up (setup/warmup.hpp): its plane options on its frame
// layout, through their text forms.
//
// Owns: kernel_key. Depends on: setup/warmup.hpp (KernelSetKey and the hash
// of the texts) and the plane options. Thread safety: a pure function.
#pragma once

#include "lumivex/core/frame/layout.hpp"
#include "lumivex/core/planar/plane_options.hpp"
#include "lumivex/core/setup/warmup.hpp"

namespace lumivex::core {

KernelSetKey kernel_key(const PlaneOptions& options, const FrameLayout& layout);

}  // namespace lumivex::core
