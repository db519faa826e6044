// The options of one filter instance and the options of each stream derived
// from them.
//
// Owns: PlaneOptions, its per-stream derivation and its text form. Depends on:
// accelerate.hpp, device.hpp, denoiser_options.hpp, frame/layout.hpp; never on
// the GPU runtime beyond the value types. Thread safety: plain values and
// pure functions.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "lumivex/core/accelerate.hpp"
#include "lumivex/core/denoiser_options.hpp"
#include "lumivex/core/device.hpp"
#include "lumivex/core/frame/layout.hpp"

namespace lumivex::core {

// Built and validated by the front end; read-only afterwards. Fields in their
// fixed order (the text form follows it).
struct PlaneOptions {
  std::vector<Accelerator> accelerators = get_default_accelerators();
  Device device{};
  ChannelIntent intent = ChannelIntent::Luma;
  DenoisingMode mode{};
  Algorithm algorithm{NlmeansOptions{}};
  // Replace the NL-means strength of the luma or chroma stream.
  std::optional<float> luma_strength;
  std::optional<float> chroma_strength;
  // Replace the NL4D lambda_ht of the luma or chroma stream.
  std::optional<float> luma_lambda_ht;
  std::optional<float> chroma_lambda_ht;

  // The options of one stream: the algorithm with at most the per-plane value
  // of its kind replaced (never for Fused), wire output at `depth`.
  DenoiserOptions denoiser_options(StreamKind kind, Depth depth) const;
};

// "PlaneOptions { accelerators: [Cuda, Vulkan], device: Default, ... }"; with
// the layout's text it makes up the kernel-set key.
std::string to_text(const PlaneOptions& options);

}  // namespace lumivex::core
