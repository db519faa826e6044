// Construction, buffers and reset of an NL4D stream.
#include "streams/nl4d/denoiser.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

#include "kernels/collab/aggregate.hpp"
#include "kernels/collab/transforms.hpp"
#include "lumivex/core/setup/logging.hpp"
#include "streams/kernel_requests.hpp"
#include "streams/nl4d/accumulators.hpp"
#include "streams/nl4d/options.hpp"

namespace lumivex::core::streams::nl4d {

Nl4dDenoiser::Nl4dDenoiser(gpu::GpuClient client, const model::Nl4dParams& params,
                           const Nl4dGeometry& geometry,
                           std::optional<core::settings::Depth> output_depth,
                           const kernels::KernelForms& forms)
    : params_(params),
      // The window's centre sits at every position of it, so the services
      // reach 2r frames each way and pad no clip start; the noise reading
      // measures what the strength map and the noise curve need.
      services_(std::move(client), params.services, geometry.width, geometry.height,
                streams::ServiceOptions{.any_position = true,
                                        .guide = false,
                                        .luma_fields = noise_map_flags(params).luma_fields,
                                        .flat_texture_cut = noise_map_flags(params).texture_cut,
                                        .follows_curve = noise_map_flags(params).use_noise_curve,
                                        .forms = forms}),
      geometry_(geometry),
      flags_(noise_map_flags(params)),
      output_depth_(output_depth) {}

Nl4dDenoiser::~Nl4dDenoiser() = default;

Result<std::unique_ptr<Nl4dDenoiser>> Nl4dDenoiser::with_output_format(
    gpu::GpuClient client, const model::Nl4dParams& params, uint32_t width, uint32_t height,
    std::optional<core::settings::Depth> output_depth) {
  const kernels::KernelForms forms = streams::stream_kernel_forms(client.props());
  return with_output_format(std::move(client), params, width, height, output_depth, forms);
}

Result<std::unique_ptr<Nl4dDenoiser>> Nl4dDenoiser::with_output_format(
    gpu::GpuClient client, const model::Nl4dParams& given, uint32_t width, uint32_t height,
    std::optional<core::settings::Depth> output_depth, const kernels::KernelForms& forms,
    std::optional<kernels::collab::AccumLayout> layout) {
  if (auto ok = check_nl4d_request(given, width, height); !ok) return std::unexpected(ok.error());
  model::Nl4dParams params = given;
  params.services.temporal_radius = params.temporal_radius;

  // The accumulators' layout is the forms' (one atomic add where two are
  // made, on a device that adds to 64-bit buffer words) where 32-bit sums
  // hold the stream's bound, else the wide one.
  auto chosen =
      accumulator_layout(params, width, height, forms, client.props().buffer_int64_atomics);
  if (!chosen) return std::unexpected(chosen.error());
  const Nl4dGeometry geometry = Nl4dGeometry::make(
      width, height, params.services.stream_kind, params.temporal_radius, layout.value_or(*chosen));
  if (auto ok = check_fits(geometry); !ok) return std::unexpected(ok.error());
  // Before the services prepare their kernels: one client, one form.
  if (auto ok = reach_stream_buffers(client, geometry.frames(), geometry.largest_binding()); !ok) {
    return std::unexpected(ok.error());
  }
  std::unique_ptr<Nl4dDenoiser> self(
      new Nl4dDenoiser(std::move(client), params, geometry, output_depth, forms));
  // The services read nothing back themselves: the frames leave through the
  // collaborative accumulators. A refusal names the stream the script asked
  // for, NL4D, whose services they are.
  if (auto ok = self->services_.build("NL4D"); !ok) return std::unexpected(ok.error());
  self->dct_levels_ = kernels::collab::dct_noise_profile(0.0f);
  self->accum_scale_ = kernels::collab::accum_scale(params.spatial_radius, params.temporal_radius);
  self->flush_output_ = streams::empty_output(geometry.pixels(), geometry.channels, output_depth);
  if (auto ok = self->allocate(); !ok) {
    return std::unexpected(allocation_refusal(geometry.frames(), "NL4D", ok.error()));
  }
  if (auto ok = self->prepare_kernels(); !ok) return std::unexpected(ok.error());
  logging::emit(
      "lumivex_core::kernels", spdlog::level::debug, "the stream's kernel forms",
      {{.key = "stream", .value = "NL4D"},
       {.key = "planes", .value = settings::to_text(self->services_.params().stream_kind)},
       {.key = "noise", .value = logging::debug_text(kernels::to_text(forms.noise))},
       {.key = "motion", .value = logging::debug_text(kernels::to_text(forms.motion))},
       {.key = "collab", .value = logging::debug_text(kernels::to_text(forms.collab))},
       {.key = "accumulators",
        .value = logging::debug_text(kernels::collab::to_text(geometry.layout))},
       {.key = "searches", .value = forms.warp_uniform ? "counted" : "branching"}});
  self->kept_.assign(geometry.ring_len(), KeptSums{});
  return self;
}

Result<void> Nl4dDenoiser::allocate() {
  gpu::GpuClient& c = client();
  const auto alloc = [&](uint64_t bytes, gpu::GpuBuffer& into, const char* what) -> Result<void> {
    auto buffer = c.alloc_bytes(bytes);
    if (!buffer) return std::unexpected(buffer.error().error().context(what));
    into = std::move(*buffer);
    return {};
  };
  const auto upload = [&](std::span<const float> values, gpu::GpuBuffer& into,
                          const char* what) -> Result<void> {
    auto buffer = c.upload_bytes(std::as_bytes(values));
    if (!buffer) return std::unexpected(buffer.error().error().context(what));
    into = std::move(*buffer);
    return {};
  };
  const Nl4dGeometry& g = geometry_;
  const std::vector<float> zeros(g.stored_ch, 0.0f);
  const std::array<float, 8> kaiser = kernels::collab::kaiser_window(params_.kaiser_beta);
  const std::vector<float> uniform(g.map_cells(), 1.0f);
  Result<void> ok = alloc(g.references() * 4, group_weight_, "group_weight");
  if (ok) ok = upload(zeros, sigma_, "sigma");
  if (ok) ok = upload(dct_levels_, dct_profile_, "dct_profile");
  if (ok) ok = upload(kaiser, kaiser_, "kaiser");
  if (ok) ok = upload(uniform, strength_map_, "strength_map");
  // One channel's packed layout holds no accum value: a placeholder to bind.
  if (ok) ok = alloc(std::max<uint64_t>(g.accum_bytes(), 4), accum_, "accum");
  if (ok) ok = alloc(g.wsum_bytes(), wsum_, "wsum");
  for (int i = 0; ok && i < 2; ++i) ok = alloc(g.output_floats() * 4, output_[i], "output");
  for (int i = 0; ok && output_depth_ && i < 2; ++i) {
    ok = alloc(g.wire_words(*output_depth_) * 4, wire_[i], "wire");
  }
  if (ok && params_.field_lambda > 0.0f) {
    auto motion = services_.motion_ctx();
    if (!motion) return std::unexpected(motion.error());
    auto regulariser = analysis::motion::FieldRegulariser::create(
        c, **motion, g.radius, params_.field_lambda, services_.forms().motion);
    if (!regulariser) return std::unexpected(regulariser.error());
    regulariser_ = std::move(*regulariser);
  }
  return ok;
}

Result<void> Nl4dDenoiser::prepare_kernels() {
  auto motion = services_.motion_ctx();
  if (!motion) return std::unexpected(motion.error());
  auto set = kernel_set({.geometry = &geometry_,
                         .params = &params_,
                         .motion = *motion,
                         .warp_uniform = services_.forms().warp_uniform,
                         .form = services_.forms().collab,
                         .motion_form = services_.forms().motion},
                        regularises(), output_depth_);
  if (!set) return std::unexpected(set.error());
  kernels_ = *set;
  auto specs = kernels_in_use(kernels_);
  if (!specs) return std::unexpected(specs.error());
  // The services' kernels (frame copies, motion, noise) and the stream's own
  // in one batch on the runtime's compile threads: collab_fused alone takes
  // seconds to translate, and the others need not wait behind it.
  auto requests = services_.kernel_requests();
  if (!requests) return std::unexpected(requests.error());
  for (const gpu::KernelSpec& spec : *specs) requests->push_back({.spec = spec, .alias_mask = 0});
  if (prepare_together(client(), *requests)) return services_.adopt_compiled();
  // On a refusal, the services' kernels and then the stream's one at a time
  // (those already built are found at once), so the message names the
  // kernel that was refused as it did when they were compiled apart.
  if (auto ok = services_.compile(); !ok) return ok;
  for (const gpu::KernelSpec& spec : *specs) {
    if (auto prepared = client().prepare(spec); !prepared) {
      return std::unexpected(
          prepared.error().error().context(fmt::format("could not prepare kernel {}", spec.name)));
    }
  }
  return {};
}

Result<void> Nl4dDenoiser::push_frame_wire(std::span<const PlaneView> planes,
                                           core::settings::Depth depth) {
  // A window keyed by frame number (render) holds no sequence to push on.
  if (services_.window().offset != 0) reset_stream();
  return services_.push(planes, depth);
}

void Nl4dDenoiser::set_launch_trace(model::LaunchTrace* trace) {
  services_.set_launch_trace(trace);
}

void Nl4dDenoiser::reset_stream() {
  services_.reset();
  out_toggle_ = 0;
  passes_ = 0;
  skip_priming_ = false;
  kept_.assign(geometry_.ring_len(), KeptSums{});
  rendered_last_ = 0;
  previous_request_.reset();
}

}  // namespace lumivex::core::streams::nl4d
