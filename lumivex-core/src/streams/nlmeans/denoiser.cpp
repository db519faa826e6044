// Construction, buffers and reset of an NL-means stream.
#include "streams/nlmeans/denoiser.hpp"

#include <fmt/format.h>

#include <array>
#include <cmath>
#include <cstring>

#include "lumivex/checked_size.hpp"
#include "lumivex/core/setup/invariant.hpp"
#include "lumivex/core/setup/logging.hpp"
#include "streams/nlmeans/device_fit.hpp"
#include "streams/nlmeans/main_pass_temporal.hpp"
#include "streams/nlmeans/offset_lut.hpp"
#include "streams/nlmeans/strength.hpp"

namespace lumivex::core::streams::nlmeans {
namespace {

// A 3x3 frame has exactly one pixel with neighbours on all sides; a side of 2 leaves none.
constexpr uint32_t kMinDimension = 3;

}  // namespace

// Leaves the main pass without buffers or kernels. with_output_format adds both afterwards, where
// a failure can be returned as a Result.
NlmDenoiser::NlmDenoiser(gpu::GpuClient client, const model::NlmParams& params, uint32_t width,
                         uint32_t height, std::optional<core::settings::Depth> output_depth,
                         const kernels::KernelForms& forms)
    : services_(std::move(client), params.services(), width, height,
                streams::ServiceOptions{.any_position = false,
                                        .guide = params.keeps_guide(),
                                        .luma_fields = false,
                                        .flat_texture_cut = std::nullopt,
                                        .forms = forms}),
      params_(params),
      output_depth_(output_depth) {}

NlmDenoiser::~NlmDenoiser() = default;

Result<std::unique_ptr<NlmDenoiser>> NlmDenoiser::with_output_format(
    gpu::GpuClient client, const model::NlmParams& params, uint32_t width, uint32_t height,
    std::optional<core::settings::Depth> output_depth) {
  // Read in a statement of its own because the next one moves client away, and the order in which
  // arguments are evaluated is not fixed.
  const kernels::KernelForms forms = streams::stream_kernel_forms(client.props());
  return with_output_format(std::move(client), params, width, height, output_depth, forms);
}

// Builds in a fixed order: check the parameters and the device's limits, settle the form of the
// buffers, set the host values, allocate, then compile. Each step reads what earlier ones set, and
// an early return destroys the half-built stream through its unique_ptr.
Result<std::unique_ptr<NlmDenoiser>> NlmDenoiser::with_output_format(
    gpu::GpuClient client, const model::NlmParams& params, uint32_t width, uint32_t height,
    std::optional<core::settings::Depth> output_depth, const kernels::KernelForms& forms) {
  if (!params.validate()) {
    return std::unexpected(broken_invariant(
        "invalid model::NlmParams, call params.validate() first to get this as a Result"));
  }
  if (width < kMinDimension || height < kMinDimension) {
    return std::unexpected(broken_invariant(fmt::format(
        "unsupported frame dimensions, call validate_dimensions first to get this as a Result: "
        "frame dimensions {}x{} are below the supported minimum of {}x{}, because the noise "
        "estimate needs at least one interior pixel",
        width, height, kMinDimension, kMinDimension)));
  }

  // Checked before the stream is constructed, so a normaliser that is not finite costs no device
  // work here.
  if (auto ok = check_weight_normalisers(params); !ok) return std::unexpected(ok.error());
  const float h2_inv_norm = model::weight_normaliser(initial_strength(params), params.patch_radius);

  // The constructor is private, so std::make_unique cannot call it.
  std::unique_ptr<NlmDenoiser> self(
      new NlmDenoiser(std::move(client), params, width, height, output_depth, forms));
  streams::StreamServices& services = self->services_;
  if (auto ok =
          check_stream_fits(services.client().props(), services.shape(), params, output_depth);
      !ok) {
    return std::unexpected(ok.error());
  }
  // Before any kernel is prepared: the form of the buffers is the kernels'.
  if (auto ok = services.reach_buffers(); !ok) return std::unexpected(ok.error());

  // This and the noise offset below must be set before allocate(), which builds the first offset
  // table from them while the noise reading has no levels.
  self->initial_h2_inv_norm_ = h2_inv_norm;
  // Unless both the sigma override and the noise floor are given, the initial offset stays 0.
  if (params.hq && params.hq->sigma_override && params.hq->noise_floor) {
    const float sigma = *params.hq->sigma_override;
    // One sigma stands for all channels; the span below is cut to the channel count, so a
    // one-channel stream passes a single value.
    const std::array<float, 3> sigmas{sigma, sigma, sigma};
    self->initial_base_noise_offset_ =
        params.noise_offset_with(std::span<const float>(sigmas.data(), params.channels()));
  }
  // A patch radius of 8 keeps the windowed kernels and 9 switches to the separable ones.
  // prepare_kernels reads this flag, so it must be settled before the compile.
  self->use_separable_ = params.patch_radius >= 9;
  self->use_reference_ = params.keeps_guide();
  self->flush_output_ =
      empty_output(services.shape().pixels(), services.shape().channels, output_depth);
  NlmDenoiser* stream = self.get();
  if (self->use_reference_) {
    // The raw pointer stays good when the unique_ptr is handed to the caller, since the object
    // itself does not move and its copy constructor is deleted. The callback is held by services_,
    // a member of that same object.
    services.set_guide([stream](uint32_t slot) { return stream->build_guide_for_slot(slot); });
  }

  if (auto ok = self->allocate(); !ok) {
    return std::unexpected(allocation_refusal(
        streams::stream_frames(services.shape(), services.params()), "NL-means", ok.error()));
  }
  // Must come before prepare_kernels, which asks the motion stages for their confidence arguments.
  if (auto motion = services.build_motion(); !motion) {
    return std::unexpected(motion.error().context(fmt::format(
        "could not allocate the motion buffers of a {}x{} NL-means stream", width, height)));
  }
  // Every kernel the stream launches is compiled now, several at once, so
  // what the device refuses is refused when the stream is built and no frame
  // waits for a compile.
  if (auto ok = self->prepare_kernels(); !ok) return std::unexpected(ok.error());
  return self;
}

// Allocates the services' buffers first, then those of the main pass. The variable ok carries the
// first failure through the chain: once it is set, the later allocations are skipped and that
// error is returned.
Result<void> NlmDenoiser::allocate() {
  if (auto ok = services_.allocate(); !ok) return ok;
  gpu::GpuClient& c = client();
  const auto alloc = [&](uint64_t bytes, gpu::GpuBuffer& into, const char* what) -> Result<void> {
    auto buffer = c.alloc_bytes(bytes);
    if (!buffer) return std::unexpected(buffer.error().error().context(what));
    into = std::move(*buffer);
    return {};
  };
  const model::FrameShape& shape = services_.shape();
  const uint64_t frame_bytes = shape.frame_floats() * sizeof(float);
  // One float per pixel whatever the channel count: 1920x1080 takes 8294400 bytes.
  const uint64_t plane_bytes = shape.pixels() * sizeof(float);
  Result<void> ok = alloc(frame_bytes, accum_, "accum");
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
    // Rounded up so that a last, partly filled word has room: 5x3 pixels of 3 channels are 45
    // samples, and at k = 4 they need 12 words, or 48 bytes.
    const uint64_t words = ceil_div<uint64_t>(shape.pixels() * shape.channels, k);
    for (int i = 0; ok && i < 2; ++i) ok = alloc(words * 4, wire_[i], "wire");
  }
  // The buffer does not exist yet, so this call creates it and writes the table for the initial
  // noise offset.
  if (ok) ok = replace_offset_lut();
  return ok;
}

float NlmDenoiser::h2_inv_norm() const {
  // The lone strength applies only when it is set and every neighbour is padding; otherwise the
  // ordinary strength holds.
  const float strength =
      params_.lone_strength && lone_window() ? *params_.lone_strength : params_.strength;
  return h2_inv_norm_at(services_.noise().levels(), strength);
}

bool NlmDenoiser::lone_window() const {
  const auto r = static_cast<int32_t>(params_.temporal_radius);
  // With radius 0 there are no neighbours to test, and the loop would wrongly report a lone
  // window.
  if (r == 0 || !window().full()) return false;
  for (int32_t p = 0; p <= 2 * r; ++p) {
    // With r = 2 this tests positions 0, 1, 3 and 4; a single real neighbour is enough to answer
    // false.
    if (p != r && !services_.pads(p)) return false;
  }
  return true;
}

float NlmDenoiser::base_noise_offset() const {
  return base_noise_offset_at(services_.noise().levels());
}

// Always takes the ordinary strength; a caller that wants the lone one must pass it to the
// overload below.
float NlmDenoiser::h2_inv_norm_at(const std::optional<analysis::noise::FoldedLevels>& at) const {
  return h2_inv_norm_at(at, params_.strength);
}

float NlmDenoiser::h2_inv_norm_at(const std::optional<analysis::noise::FoldedLevels>& at,
                                  float strength) const {
  if (!at) {
    // An exact comparison is enough, because the ordinary strength arrives as an unchanged copy of
    // this member. It then reuses the value computed at construction.
    if (strength == params_.strength) return initial_h2_inv_norm_;
    return model::weight_normaliser(initial_strength(params_, strength), params_.patch_radius);
  }
  // Cut to the stream's channels, so unused entries of the level array do not enter the strength.
  const std::span<const float> levels(at->level.data(), shape().channels);
  // Under auto_strength the strength multiplies the measured sigma and is scaled by 255: a sigma
  // of 0.02 at strength 1.5 gives h = 7.65. Otherwise the strength is h itself and the levels have
  // no effect.
  const float h = params_.hq && params_.hq->auto_strength
                      ? model::sigma_eff(levels, params_.stream_kind) * strength * 255.0f
                      : strength;
  return model::weight_normaliser(h, params_.patch_radius);
}

float NlmDenoiser::base_noise_offset_at(
    const std::optional<analysis::noise::FoldedLevels>& at) const {
  if (!at) return initial_base_noise_offset_;
  // Takes the floor values of the reading, whereas the strength above takes its level values.
  return params_.noise_offset_with(std::span<const float>(at->floor.data(), shape().channels));
}

float NlmDenoiser::noise_offset() const {
  // A guide is never clean: where the pilot (or the bilateral filter) found
  // nothing like a patch, its pixels keep the input's noise, so guide patch
  // distances still hold up to the input's noise floor. Zeroing the offset
  // under the pilot weighted out nearly every neighbour and left the clip
  // almost as it came; where the guide is smoother than that, distances fall
  // below the floor and weigh 1 either way.
  return base_noise_offset();
}

// Gathers the services' kernel specs and the stream's own choices into one plan, compiles them
// together, and at the end lets the services adopt the compiled forms. It needs the flags and
// motion buffers set by with_output_format.
Result<void> NlmDenoiser::prepare_kernels() {
  // Every pair launch of a stream has the confidence arguments of dt = -1 but
  // for which fields are bound; the services' kernels (motion, noise) join
  // the others (a chain alone can need 2r variants).
  auto stages = services_.stage_specs();
  if (!stages) return std::unexpected(stages.error());
  StreamPlan plan{.shape = services_.shape(),
                  .params = &params_,
                  .wire_depth = output_depth_,
                  .separable = use_separable_,
                  .guide = use_reference_,
                  .pair_confidence = services_.motion().confidence_pair_args(-1),
                  .stage_specs = std::move(*stages)};
  const kernels::KernelForms& forms = services_.forms();
  auto kernels = StreamKernels::prepare(client(), plan, forms);
  if (!kernels) return std::unexpected(kernels.error());
  // Assigned only after a successful prepare, so a failure leaves the former kernels in place.
  kernels_ = std::move(*kernels);
  const std::string windows =
      use_separable_ ? std::string("none (separable road)")
                     : fmt::format("{}{}", kernels::to_text(forms.windows),
                                   forms.unrolled_windows ? ", written out once compiled" : "");
  logging::emit("lumivex_core::kernels", spdlog::level::debug, "the stream's kernel forms",
                {{.key = "stream", .value = "NLMeans"},
                 {.key = "planes", .value = settings::to_text(services_.params().stream_kind)},
                 {.key = "noise", .value = logging::debug_text(kernels::to_text(forms.noise))},
                 {.key = "motion", .value = logging::debug_text(kernels::to_text(forms.motion))},
                 {.key = "windows", .value = logging::debug_text(windows)},
                 {.key = "pair_window",
                  .value = logging::debug_text(forms.split_pair_window ? "split" : "whole")}});
  // Compiled above: the motion stages take their compiled forms, so their
  // frames launch without a look-up.
  return services_.adopt_compiled();
}

// Rebuilds the table from the current noise reading; a missing correlation counts as 0. A search
// radius of 3 gives 7 x 7 = 49 floats, or 196 bytes.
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
  // Compares the values exactly, so any change, however small, causes a write. A table holding a
  // NaN is never equal to itself and would be written at each call.
  if (buffer.valid() && lut == written) return {};
  const auto bytes = std::as_bytes(std::span<const float>(lut));
  // A table of the same length reuses its buffer; only the first use or a change of size
  // allocates.
  if (!buffer.valid() || buffer.size() != bytes.size()) {
    auto made = client().alloc_bytes(bytes.size());
    if (!made) return std::unexpected(made.error().error());
    buffer = std::move(*made);
  }
  if (auto ok = client().write_bytes(buffer.whole(), bytes); !ok) {
    return std::unexpected(ok.error().error());
  }
  // Recorded only after the write succeeded, so a table whose write failed is not taken as present
  // at the next call.
  written = lut;
  return {};
}

// The first frame after a reset goes to output buffer 0 again. The offset tables and the record of
// what was written both stay, so they still agree.
void NlmDenoiser::reset_stream_state() {
  services_.reset();
  output_toggle_ = 0;
}

}  // namespace lumivex::core::streams::nlmeans
