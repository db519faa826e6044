/*
 * Bridges stream options to runnable NL4D objects for the device tests. Options start from the
 * shared base preset, are wrapped for one stream kind and radius, and then take one of two routes.
 * Either they are assembled into parameters for a bare stream, or they go whole to the facade,
 * which does its own assembly.
 */
#include "lumivex-core/streams/nl4d/nl4d_support.hpp"

#include "streams/nl4d/options.hpp"
#include "streams/services.hpp"
#include "support/nl4d_defaults.hpp"
#include "support/stream_support.hpp"

namespace lumivex::test::streams::nl4d {

core::Nl4dOptions fixed_sigma_options(float sigma) {
  core::Nl4dOptions o = base_nl4d_options();
  o.sigma = sigma;
  // With the map off and sigma given, a test's result does not hang on what the noise measurement
  // finds in its frames.
  o.noise_map = false;
  return o;
}

core::DenoiserOptions stream_options(core::settings::StreamKind kind, uint32_t r,
                                     const core::Nl4dOptions& nl4d,
                                     std::optional<core::settings::Depth> depth) {
  core::DenoiserOptions o;
  o.mode = core::DenoisingMode::temporal(r);
  o.algorithm = nl4d;
  o.stream_kind = kind;
  o.output_depth = depth;
  return o;
}

Result<core::model::Nl4dParams> stream_params(const core::DenoiserOptions& options) {
  // The std::get needs options that hold Nl4dOptions, as stream_options sets them; another
  // algorithm throws.
  return core::streams::nl4d::assemble_nl4d_params(options.to_nlm_params(),
                                                   std::get<core::Nl4dOptions>(options.algorithm));
}

Result<std::unique_ptr<core::streams::nl4d::Nl4dDenoiser>> build_nl4d(
    const core::model::Nl4dParams& params, uint32_t width, uint32_t height,
    std::optional<core::settings::Depth> depth,
    std::optional<core::kernels::collab::AccumLayout> layout) {
  auto client = open_cpu_client();
  if (!client) return fail("no Vulkan CPU adapter");
  // The forms are read before the client is moved into the stream on the next statement.
  const auto forms = core::streams::stream_kernel_forms(client->props());
  return core::streams::nl4d::Nl4dDenoiser::with_output_format(std::move(*client), params, width,
                                                               height, depth, forms, layout);
}

core::DenoiserResult<core::Denoiser> build_denoiser(const core::DenoiserOptions& options,
                                                    uint32_t width, uint32_t height) {
  // The client opened first installs the kernel cache of the test support.
  (void)open_cpu_client();
  const core::Accelerator vulkan[] = {core::Accelerator::Vulkan};
  return core::Denoiser::create(vulkan, core::Device::cpu(), width, height, options);
}

std::vector<std::vector<uint8_t>> flat_frame(uint32_t width, uint32_t height, uint32_t channels,
                                             uint8_t value) {
  // Each plane is its own copy, so a test may overwrite one without changing the others.
  return std::vector<std::vector<uint8_t>>(channels,
                                           std::vector<uint8_t>(size_t{width} * height, value));
}

}  // namespace lumivex::test::streams::nl4d
