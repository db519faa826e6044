// Construction, buffers and reset of an NL-means stream.
#include "streams/nlmeans/denoiser.hpp"

#include <fmt/format.h>

#include <array>
#include <cmath>
#include <cstring>

#include "lumivex/checked_size.hpp"
#include "lumivex/core/setup/invariant.hpp"
#include "streams/nlmeans/device_fit.hpp"
#include "streams/nlmeans/main_pass_temporal.hpp"
#include "streams/nlmeans/offset_lut.hpp"

namespace lumivex::core::nlmeans {
namespace {

constexpr uint32_t kMinDimension = 3;

// The initial filtering strength h in 8-bit units.
float initial_strength(const NlmParams& p) {
  if (p.hq && p.hq->auto_strength && p.hq->sigma_override) {
    return *p.hq->sigma_override * p.strength * 255.0f;
  }
  return p.strength;
}

// With automatic strength h follows the measured noise, which the noise
// model never lets fall below its floor: the smallest h a stream can reach.
std::optional<float> smallest_automatic_strength(const NlmParams& p) {
  if (!p.auto_noise() || !p.hq->auto_strength) return std::nullopt;
  return noise::NoiseEstimator::kFloor * p.strength * 255.0f;
}

}  // namespace

NlmDenoiser::NlmDenoiser(gpu::GpuClient client, const NlmParams& params, uint32_t width,
                         uint32_t height, std::optional<Depth> output_depth)
    : client_(std::move(client)),
      params_(params),
      shape_{width, height, params.channels(), params.stored_lanes(), params.ring_slots()},
      output_depth_(output_depth),
      motion_launcher_(client_, [this](std::string_view kernel) {
        if (trace_ != nullptr) trace_->note(kernel);
      }) {
  window_.radius = params.temporal_radius;
}

NlmDenoiser::~NlmDenoiser() = default;

Result<std::unique_ptr<NlmDenoiser>> NlmDenoiser::with_output_format(
    gpu::GpuClient client, const NlmParams& params, uint32_t width, uint32_t height,
    std::optional<Depth> output_depth, std::optional<MachineryOptions> machinery) {
  if (!params.validate()) {
    return std::unexpected(broken_invariant(
        "invalid NlmParams, call params.validate() first to get this as a Result"));
  }
  if (width < kMinDimension || height < kMinDimension) {
    return std::unexpected(broken_invariant(fmt::format(
        "unsupported frame dimensions, call validate_dimensions first to get this as a Result: "
        "frame dimensions {}x{} are below the supported minimum of {}x{}, because the noise "
        "estimate needs at least one interior pixel",
        width, height, kMinDimension, kMinDimension)));
  }

  // A strength or sigma so small that h^2 underflows makes the normaliser
  // infinite, and infinity times a zero distance turns every weight into NaN.
  const float h = initial_strength(params);
  const float h2_inv_norm = weight_normaliser(h, params.patch_radius);
  if (!std::isfinite(h2_inv_norm)) {
    return fail(fmt::format(
        "strength={} gives a filtering strength h={} whose weight normaliser 65025 / (3 * h * h "
        "* (2 * patch_radius + 1)^2) with patch_radius={} is not finite in f32, which makes "
        "every patch weight NaN",
        params.strength, h, params.patch_radius));
  }
  if (const auto lowest = smallest_automatic_strength(params)) {
    if (!std::isfinite(weight_normaliser(*lowest, params.patch_radius))) {
      return fail(fmt::format(
          "strength={} gives, at the lowest noise level the measurement reports (0.1/255), a "
          "filtering strength h={} whose weight normaliser 65025 / (3 * h * h * (2 * "
          "patch_radius + 1)^2) with patch_radius={} is not finite in f32, which makes every "
          "patch weight NaN",
          params.strength, *lowest, params.patch_radius));
    }
  }
  const auto& prefilter = params.prefilter;
  if (prefilter.kind == PrefilterMode::Kind::NlmSpatial) {
    const float pilot = h2_inv_norm / (prefilter.strength_scale * prefilter.strength_scale);
    if (!std::isfinite(pilot)) {
      return fail(fmt::format(
          "nlm pilot strength_scale={} with strength={} gives a pilot weight normaliser that is "
          "not finite in f32, which makes every pilot weight NaN",
          prefilter.strength_scale, params.strength));
    }
  }

  // An NL4D window's centre may sit at either end of it, so its neighbours
  // lie up to 2r frames away either way: its chains reach that far, and with
  // Auto it chains from r = 2 on, where an NL-means stream does from r = 3.
  const uint32_t reach = (machinery ? 2 : 1) * params.temporal_radius;

  std::unique_ptr<NlmDenoiser> self(
      new NlmDenoiser(std::move(client), params, width, height, output_depth));
  const uint64_t reported = self->client_.props().storage_offset_alignment;
  self->alignment_ = reported == 0 ? 1 : reported;
  if (auto ok = check_stream_fits(self->client_.props(), self->shape_, params, output_depth, reach);
      !ok) {
    return std::unexpected(ok.error());
  }
  // Before any kernel is prepared: the form of the buffers is the kernels'.
  if (auto ok =
          reach_stream_buffers(self->client_, stream_frames(self->shape_, params),
                               largest_binding(self->shape_, params, self->alignment_, reach));
      !ok) {
    return std::unexpected(ok.error());
  }

  self->initial_h2_inv_norm_ = h2_inv_norm;
  if (params.hq && params.hq->sigma_override && params.hq->noise_floor) {
    const float sigma = *params.hq->sigma_override;
    const std::array<float, 3> sigmas{sigma, sigma, sigma};
    self->initial_base_noise_offset_ =
        params.noise_offset_with(std::span<const float>(sigmas.data(), params.channels()));
  }
  self->use_separable_ = params.patch_radius >= 9;
  self->use_reference_ = prefilter.needs_guide();
  self->flush_output_ = empty_output(self->shape_.pixels(), self->shape_.channels, output_depth);

  if (machinery) {
    self->skip_prefill_ = true;
    self->reading_options_ = noise::NoiseReadingOptions{
        machinery->luma_fields, machinery->flat_texture_cut, true, machinery->follows_curve};
  }
  if (auto ok = self->allocate(); !ok) {
    return std::unexpected(
        allocation_refusal(stream_frames(self->shape_, params), "NL-means", ok.error()));
  }
  auto motion = motion::MotionStages::create(
      self->client_, params,
      motion::StreamRings{self->shape_, self->input_, self->reference_, self->placeholder_},
      self->alignment_, reach);
  if (!motion) {
    return std::unexpected(motion.error().context(fmt::format(
        "could not allocate the motion buffers of a {}x{} NL-means stream", width, height)));
  }
  self->motion_ = std::move(*motion);
  // Every kernel the stream launches is compiled now, several at once, so
  // what the device refuses is refused when the stream is built and no frame
  // waits for a compile.
  if (auto ok = self->prepare_kernels(); !ok) return std::unexpected(ok.error());
  return self;
}

Result<void> NlmDenoiser::allocate() {
  const auto alloc = [&](uint64_t bytes, gpu::GpuBuffer& into, const char* what) -> Result<void> {
    auto buffer = client_.alloc_bytes(bytes);
    if (!buffer) return std::unexpected(buffer.error().error().context(what));
    into = std::move(*buffer);
    return {};
  };
  const uint64_t frame_bytes = shape_.frame_floats() * sizeof(float);
  const uint64_t plane_bytes = shape_.pixels() * sizeof(float);
  Result<void> ok = alloc(frame_bytes * shape_.slots, input_, "input");
  if (ok && use_reference_) ok = alloc(frame_bytes * shape_.slots, reference_, "reference");
  if (ok) ok = alloc(frame_bytes, accum_, "accum");
  if (ok) ok = alloc(plane_bytes, weight_sum_, "weight_sum");
  if (ok) ok = alloc(plane_bytes, max_weight_, "max_weight");
  if (ok) ok = alloc(plane_bytes, weights_, "weights");
  if (ok) ok = alloc(plane_bytes, dist_fwd_, "dist_fwd");
  if (ok) ok = alloc(plane_bytes, dist_bwd_, "dist_bwd");
  if (ok) ok = alloc(plane_bytes, hsum_fwd_, "hsum_fwd");
  if (ok) ok = alloc(plane_bytes, hsum_bwd_, "hsum_bwd");
  for (int i = 0; ok && i < 2; ++i) ok = alloc(frame_bytes, output_[i], "output");
  if (output_depth_) {
    const uint64_t k = depth_samples_per_word(*output_depth_);
    const uint64_t words = ceil_div<uint64_t>(shape_.pixels() * shape_.channels, k);
    for (int i = 0; ok && i < 2; ++i) ok = alloc(words * 4, wire_[i], "wire");
  }
  if (ok) ok = alloc(4, placeholder_, "placeholder");
  if (ok) {
    auto reading =
        noise::NoiseReading::create(client_, params_, shape_, alignment_, reading_options_);
    if (reading) {
      reading_ = std::move(*reading);
    } else {
      ok = std::unexpected(reading.error());
    }
  }
  if (ok) ok = replace_offset_lut();
  return ok;
}

float NlmDenoiser::h2_inv_norm() const {
  const auto& folded = reading_.levels();
  if (!folded) return initial_h2_inv_norm_;
  const std::span<const float> levels(folded->level.data(), shape_.channels);
  const float h = params_.hq && params_.hq->auto_strength
                      ? sigma_eff(levels, params_.stream_kind) * params_.strength * 255.0f
                      : params_.strength;
  return weight_normaliser(h, params_.patch_radius);
}

float NlmDenoiser::base_noise_offset() const {
  const auto& folded = reading_.levels();
  if (!folded) return initial_base_noise_offset_;
  return params_.noise_offset_with(std::span<const float>(folded->floor.data(), shape_.channels));
}

float NlmDenoiser::noise_offset() const {
  return params_.prefilter.kind == PrefilterMode::Kind::NlmSpatial ? 0.0f : base_noise_offset();
}

Result<void> NlmDenoiser::prepare_kernels() {
  // Every pair launch of a stream has the confidence arguments of dt = -1 but
  // for which fields are bound; the motion and noise stages' kernels join the
  // others (a chain alone can need 2r variants). An NL4D machinery runs no
  // main pass of its own.
  const bool machinery = skip_prefill_;
  std::vector<gpu::KernelSpec> stages = motion_.kernel_specs();
  auto noise_specs = reading_.kernel_specs();
  if (!noise_specs) return std::unexpected(noise_specs.error());
  stages.insert(stages.end(), noise_specs->begin(), noise_specs->end());
  StreamPlan plan{shape_,           &params_,       output_depth_,
                  use_separable_,   use_reference_, motion_.confidence_pair_args(-1),
                  std::move(stages)};
  plan.main_pass = !machinery;
  auto kernels = StreamKernels::prepare(client_, plan);
  if (!kernels) return std::unexpected(kernels.error());
  kernels_ = std::move(*kernels);
  // Compiled above: the motion stages take their compiled forms, so their
  // frames launch without a look-up.
  return motion_.prepare_kernels(client_);
}

Result<void> NlmDenoiser::replace_offset_lut() {
  const std::vector<float> lut = build_spatial_offset_lut(
      params_.search_radius, noise_correlation().value_or(0.0f), noise_offset());
  if (auto ok = write_offset_table(lut, spatial_offset_lut_, spatial_offsets_written_); !ok) {
    return std::unexpected(ok.error().context("spatial_offset_lut"));
  }
  return {};
}

// The table changes only with the noise estimate, so most frames write
// nothing; a write is queued after the launches that read the old table.
Result<void> NlmDenoiser::write_offset_table(const std::vector<float>& lut, gpu::GpuBuffer& buffer,
                                             std::vector<float>& written) {
  if (buffer.valid() && lut == written) return {};
  const auto bytes = std::as_bytes(std::span<const float>(lut));
  if (!buffer.valid() || buffer.size() != bytes.size()) {
    auto made = client_.alloc_bytes(bytes.size());
    if (!made) return std::unexpected(made.error().error());
    buffer = std::move(*made);
  }
  if (auto ok = client_.write_bytes(buffer.whole(), bytes); !ok) {
    return std::unexpected(ok.error().error());
  }
  written = lut;
  return {};
}

void NlmDenoiser::reset_stream_state() {
  window_.reset();
  output_toggle_ = 0;
  reading_.reset();
}

}  // namespace lumivex::core::nlmeans
