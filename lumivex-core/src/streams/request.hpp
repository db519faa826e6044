// The stream a caller asks the engine for: on which accelerator and device, of
// which size and output format, with which validated parameters. The facade's
// factory hands it to the NL-means or NL4D back end it builds.
//
// Owns: BackendRequest and BackendParams. Depends on: the public accelerator,
// device and back-end interface, and the streams' parameters
// (model/nlm_params.hpp, model/nl4d_params.hpp). Thread safety: values.
#pragma once

#include <cstdint>
#include <optional>
#include <variant>

#include "lumivex/core/accelerate.hpp"
#include "lumivex/core/device.hpp"
#include "lumivex/core/streams/backend.hpp"
#include "model/nl4d_params.hpp"
#include "model/nlm_params.hpp"

namespace lumivex::core::streams {

// The stream being built: on which accelerator and device, of which size,
// and in which output format.
struct BackendRequest {
  Accelerator accelerator = Accelerator::Vulkan;
  Device device{};
  uint32_t width = 0;
  uint32_t height = 0;
  std::optional<core::settings::Depth> output_depth;
  uint32_t device_queue = 0;  // DenoiserOptions::device_queue
};

// Validated NL-means parameters, or assembled NL4D parameters.
using BackendParams = std::variant<model::NlmParams, model::Nl4dParams>;

}  // namespace lumivex::core::streams
