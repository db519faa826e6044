/*
 * Keeps a stream's window of frames in a device ring and brings the analysis of those frames up to
 * date when an output asks for it. Frames enter through write, whether pushed, repeated or placed
 * by number, and it records in held_ which frame a slot holds, how it links to the one before and
 * what has been done with it. The ensure_ methods consult that record, so measurements,
 * comparisons and motion pairs are queued once per frame and shared by the outputs that need them.
 * A stream is set up by build, then compile, and only then given frames. Resets clear the records
 * and keep the buffers.
 */
#include "streams/services.hpp"

#include <fmt/format.h>
#include <xxhash.h>

#include <algorithm>
#include <limits>
#include <utility>

#include "analysis/motion/fit.hpp"
#include "lumivex/checked_size.hpp"
#include "lumivex/core/setup/invariant.hpp"
#include "lumivex/core/setup/kernel_forms.hpp"
#include "lumivex/core/setup/logging.hpp"

namespace lumivex::core::streams {
namespace {

// The largest element index a kernel can form in 32 bits.
constexpr uint64_t kMaxIndex = std::numeric_limits<uint32_t>::max();

Result<void> stage(Result<void> result, const char* name) {
  if (result) return result;
  return std::unexpected(result.error().context(name));
}

// A device that reports zero for an axis is taken to allow 65535 groups, the least that Vulkan
// guarantees.
uint32_t group_limit(const gpu::DeviceProps& props, int axis) {
  return props.max_group_count[axis] != 0 ? props.max_group_count[axis] : 65535u;
}

Result<void> check_indices(const FrameShape& shape, const ServiceParams& params) {
  const uint64_t ring = shape.ring_floats();
  // Kernels address ring elements, slot offsets and sample numbers as 32-bit
  // unsigned integers.
  // The element-wise kernels stride over one frame by up to 65535 x 256
  // threads, and their 32-bit loop index must not wrap past the end.
  const uint64_t stride = uint64_t{65535} * 256;
  // The products are 64-bit, so they can be compared before anything is narrowed. The stride is
  // 16776960, which leaves a frame at most 4278190335 floats: from any index inside such a frame,
  // one more stride still fits in 32 bits.
  if (shape.pixels() > kMaxIndex || ring > kMaxIndex ||
      shape.pixels() * shape.channels > kMaxIndex || shape.frame_floats() + stride > kMaxIndex) {
    const StreamBuffer buffer{.what = "frame ring",
                              .frames = shape.slots,
                              .lanes = shape.lanes,
                              .bytes = ring * sizeof(float)};
    return std::unexpected(
        size_refusal(stream_frames(shape, params), buffer, fmt::format("{} values", ring),
                     fmt::format("the {} that 32-bit element indices address", kMaxIndex)));
  }
  return {};
}

Result<void> check_groups(const gpu::DeviceProps& props, const FrameShape& shape) {
  // Partial groups at the right and bottom edges count as whole ones. A 1920x1080 frame needs
  // 60x135 groups, and a width of 1921 would need 61 across.
  const uint64_t gx = ceil_div(shape.width, 32u);
  const uint64_t gy = ceil_div(shape.height, 8u);
  if (gx > group_limit(props, 0) || gy > group_limit(props, 1)) {
    return fail(fmt::format(
        "frame dimensions {}x{} need {}x{} workgroups of 32x8 pixels, the device allows {}x{}",
        shape.width, shape.height, gx, gy, group_limit(props, 0), group_limit(props, 1)));
  }
  return {};
}

// A digest of a frame's samples, plane after plane, each plane's digest
// seeding the next: equal frames have equal digests, and different ones
// differ but by a chance of 2^-64.
uint64_t picture_digest(std::span<const PlaneView> planes) {
  // Starts from the plane count, so the number of planes enters the digest along with their bytes.
  uint64_t digest = planes.size();
  for (const PlaneView& plane : planes) {
    digest = XXH3_64bits_withSeed(plane.data(), plane.size(), digest);
  }
  return digest;
}

}  // namespace

// The Direct setting overrides the choice that would otherwise be made from the device's
// properties.
kernels::KernelForms stream_kernel_forms(const gpu::DeviceProps& device) {
  const bool direct = kernel_forms_setting() == KernelFormsSetting::Direct;
  return kernels::kernel_forms_for(
      device, direct ? kernels::FormChoice::Direct : kernels::FormChoice::Chosen);
}

StreamFrames stream_frames(const FrameShape& shape, const ServiceParams& params) {
  return StreamFrames{.width = shape.width,
                      .height = shape.height,
                      .kind = params.stream_kind,
                      .temporal_radius = params.temporal_radius};
}

// Finds the larger of the two candidate buffers, the frame ring or the motion pair ring, for
// reach_buffers to prepare the client for. On equal sizes the frame ring is named.
StreamBuffer largest_binding(const FrameShape& shape, const ServiceParams& params,
                             uint64_t alignment, std::optional<uint32_t> reach) {
  const StreamBuffer ring{.what = "frame ring",
                          .frames = shape.slots,
                          .lanes = shape.lanes,
                          .bytes = shape.ring_floats() * sizeof(float)};
  const auto motion = analysis::motion::MotionLayout::of(params, shape, alignment, reach);
  if (motion.pair_ring > ring.bytes) {
    return StreamBuffer{
        .what = "motion pair ring", .frames = 0, .lanes = shape.lanes, .bytes = motion.pair_ring};
  }
  return ring;
}

StreamServices::StreamServices(gpu::GpuClient client, const ServiceParams& params, uint32_t width,
                               uint32_t height, const ServiceOptions& options)
    : client_(std::move(client)),
      params_(params),
      options_(options),
      shape_{.width = width,
             .height = height,
             .channels = params.channels(),
             .lanes = params.stored_lanes(),
             .slots = params.ring_slots()},
      launcher_(client_, [this](std::string_view kernel) {
        // The callback captures `this` and looks at trace_ on each launch, so a trace attached or
        // removed after construction takes effect, and the launcher is tied to this object's
        // address.
        if (trace_ != nullptr) trace_->note(kernel);
      }) {
  const uint64_t reported = client_.props().storage_offset_alignment;
  // A reported alignment of zero becomes 1, which leaves offsets unrounded and keeps a zero out of
  // the alignment arithmetic.
  alignment_ = reported == 0 ? 1 : reported;
  ring_.window().radius = params.temporal_radius;
}

StreamServices::~StreamServices() {
  // A stream dropped before its first frame should find nothing compiling
  // and no pipeline in the making: its creation leaves the driver's compiles
  // and the making of its large kernels' pipelines to its first launch
  // (GpuClient::driver_compiles_running, pipelines_in_making), and a wait
  // here holds up whoever drops it, a host's exit among them. A stream
  // dropped after its first launch waits for what that set going.
  const bool compiling = client_.driver_compiles_running();
  // Both states are sampled before finish_compiles, because after that wait there would be nothing
  // left to report. When both hold, the message speaks of the compile.
  const bool making = client_.pipelines_in_making();
  if (compiling || making) {
    // A destructor is noexcept by default, so an exception from logging that left it would end the
    // process.
    try {
      logging::emit("lumivex_core::kernels", spdlog::level::debug,
                    compiling ? "a stream is dropped while the driver still compiles kernels; "
                                "its drop waits for them"
                              : "a stream is dropped while the driver still makes a pipeline; "
                                "its drop waits for it");
    } catch (...) {
      // Only a debug line is lost.
    }
  }
  // Waits for the compiles this stream's client has under way. A failure can only be logged, since
  // a destructor has no result to return.
  auto done = client_.finish_compiles();
  if (done) return;
  try {
    logging::emit("lumivex_core::kernels", spdlog::level::warn,
                  "a stream was dropped while kernels it had built were still compiling",
                  {{.key = "reason", .value = done.error().message()}});
  } catch (...) {
    // Nothing more to tell with: the stream goes regardless.
  }
}

// Needs only device properties and sizes, so it can refuse a stream before any buffer exists. The
// checks run from index range to workgroup counts to the motion buffers, and the first refusal is
// the one returned.
Result<void> check_service_fits(const gpu::DeviceProps& props, const FrameShape& shape,
                                const ServiceParams& params, std::optional<uint32_t> reach) {
  if (auto ok = check_indices(shape, params); !ok) return ok;
  if (auto ok = check_groups(props, shape); !ok) return ok;
  const auto motion =
      analysis::motion::MotionLayout::of(params, shape, props.storage_offset_alignment, reach);
  return analysis::motion::check_motion_fits(props, shape, motion);
}

Result<void> StreamServices::check_fits() const {
  return check_service_fits(client_.props(), shape_, params_, reach());
}

Result<void> StreamServices::reach_buffers() {
  return reach_stream_buffers(client_, stream_frames(shape_, params_),
                              largest_binding(shape_, params_, alignment_, reach()));
}

Result<void> StreamServices::allocate() {
  auto ring = FrameRing::allocate(client_, shape_, options_.guide);
  if (!ring) return std::unexpected(ring.error());
  ring_ = std::move(*ring);
  // The move above replaced the window along with the ring, and with it the radius that the
  // constructor had set.
  ring_.window().radius = params_.temporal_radius;
  auto noise = analysis::noise::NoiseReading::create(
      client_, params_, shape_, alignment_,
      analysis::noise::NoiseReadingOptions{.luma_fields = options_.luma_fields,
                                           .flat_texture_cut = options_.flat_texture_cut,
                                           .later_readings = options_.any_position,
                                           .follows_curve = options_.follows_curve,
                                           .form = options_.forms.noise});
  if (!noise) return std::unexpected(noise.error());
  noise_ = std::move(*noise);
  // One record per ring slot, with no frame in it. The slot number is the index into held_
  // throughout.
  held_.assign(shape_.slots, HeldFrame{});
  return {};
}

// Hands the ring's buffers to the motion stages, so it must follow allocate; if the ring were
// allocated again, the stages would still refer to the former buffers.
Result<void> StreamServices::build_motion() {
  auto motion = analysis::motion::MotionStages::create(
      client_, params_,
      analysis::motion::StreamRings{.shape = shape_,
                                    .input = ring_.frames(),
                                    .reference = ring_.guide(),
                                    .placeholder = ring_.placeholder()},
      alignment_, reach(), options_.forms.motion);
  if (!motion) return std::unexpected(motion.error());
  motion_ = std::move(*motion);
  // paired_ takes its length from the motion layout, so this has to come after motion_ is set.
  forget_frames();
  return {};
}

Result<std::vector<KernelRequest>> StreamServices::copy_requests() const {
  return streams::copy_requests(shape_);
}

Result<std::vector<gpu::KernelSpec>> StreamServices::stage_specs() const {
  std::vector<gpu::KernelSpec> specs = motion_.kernel_specs();
  auto noise = noise_.kernel_specs();
  if (!noise) return std::unexpected(noise.error());
  specs.insert(specs.end(), noise->begin(), noise->end());
  return specs;
}

// Gathers the copy kernels and those of the motion and noise stages into one list, so compile can
// prepare them in a single call. The stage specs are moved out of a local vector and carry an
// empty alias mask.
Result<std::vector<KernelRequest>> StreamServices::kernel_requests() const {
  auto requests = copy_requests();
  if (!requests) return std::unexpected(requests.error());
  auto stages = stage_specs();
  if (!stages) return std::unexpected(stages.error());
  for (gpu::KernelSpec& spec : *stages)
    requests->push_back({.spec = std::move(spec), .alias_mask = 0});
  return requests;
}

Result<void> StreamServices::adopt_compiled() { return motion_.prepare_kernels(client_); }

// Runs the steps in the order they depend on each other: sizes are refused before memory is taken,
// and the motion stages come last because they bind the ring. Kernels are left to compile.
Result<void> StreamServices::build(const char* stream) {
  if (auto ok = check_fits(); !ok) return ok;
  // Before any kernel is prepared: the form of the buffers is the kernels'.
  if (auto ok = reach_buffers(); !ok) return ok;
  if (auto ok = allocate(); !ok) {
    return std::unexpected(allocation_refusal(stream_frames(shape_, params_), stream, ok.error()));
  }
  if (auto ok = build_motion(); !ok) {
    return std::unexpected(
        ok.error().context(fmt::format("could not allocate the motion buffers of a {}x{} {} stream",
                                       shape_.width, shape_.height, stream)));
  }
  return {};
}

Result<void> StreamServices::compile() {
  auto requests = kernel_requests();
  if (!requests) return std::unexpected(requests.error());
  if (auto prepared = prepare_together(client_, *requests); !prepared) {
    return std::unexpected(prepared.error());
  }
  // Comes after the joint preparation has succeeded, so the motion stages take up kernels that are
  // already prepared.
  return adopt_compiled();
}

void StreamServices::set_guide(std::function<Result<void>(uint32_t)> build) {
  // write calls this after a frame's upload, with its slot. Set it before the first push: frames
  // written earlier get no guide from it.
  build_guide_ = std::move(build);
}

Result<void> StreamServices::push(std::span<const PlaneView> planes, Depth depth) {
  RingWindow& window = ring_.window();
  // The first frame since a reset has no frame before it.
  const FrameLink link = window.window_fill == 0 ? FrameLink::Opens : FrameLink::Follows;
  const uint32_t slot = window.next_slot();
  // The frame takes the count of frames so far as its own number, and the window advances only
  // after the write succeeded. `from` is the slot itself, as a pushed frame copies nothing.
  if (auto ok = write(planes, depth, link, slot, window.frame_count, slot); !ok) return ok;
  window.count_push();
  // The clip start is padded by repetition so the window fills at once.
  const uint32_t repeats = window.prefill_repeats(options_.any_position);
  for (uint32_t i = 0; i < repeats; ++i) {
    if (auto ok = repeat_newest(); !ok) return ok;
  }
  return {};
}

// The single entry for a frame into a slot, whether uploaded or copied from `from`. It records the
// frame first, then fills the ring and the guide, and builds the pyramids last because they are
// made from the slot's new contents.
Result<void> StreamServices::write(std::span<const PlaneView> planes, Depth depth, FrameLink link,
                                   uint32_t slot, uint64_t count, uint32_t from) {
  RingWindow& window = ring_.window();
  // Only an NL-means window tells copies apart (pads), and only a temporal
  // one holds any.
  std::optional<uint64_t> picture;
  if (params_.temporal_radius > 0 && !options_.any_position) {
    // A repeat arrives without planes, so it inherits the digest of the frame it copies. That
    // equality is what pads and ensure_compared recognise later.
    picture = link == FrameLink::Repeats ? held_[from].picture : picture_digest(planes);
  }
  // Replacing the whole record also clears its measured, compared and skipped flags, so the
  // analysis of the frame that used this slot before is not taken for the new one's.
  held_[slot] = HeldFrame{.count = count, .picture = picture, .link = link};
  // A reading queued early for this slot belongs to the frame being overwritten.
  noise_.forget_early(slot);
  if (link == FrameLink::Repeats) {
    const uint32_t len = shape_.slots;
    const gpu::GpuBuffer& frames = ring_.frames();
    if (auto ok = ring_.copy_frame(client_, frames, slot, frames, from, len, trace_); !ok) {
      return stage(ok, "frame repeat copy failed");
    }
    // A guide is a function of its frame alone: the repeat's is the
    // original's.
    if (ring_.guide().valid()) {
      const gpu::GpuBuffer& guide = ring_.guide();
      if (auto ok = ring_.copy_frame(client_, guide, slot, guide, from, len, trace_); !ok) {
        return stage(ok, "guide repeat copy failed");
      }
    }
  } else {
    if (auto ok = ring_.upload(client_, planes, depth, slot, trace_); !ok) return ok;
    // The first output frame, and the guide frames before it, already use a
    // measured strength and noise offset. A window keyed by frame number
    // starts each output from its own fold, with no history to seed.
    if (window.window_fill == 0 && window.offset == 0 && noise_.seeds()) {
      if (auto ok = ensure_measured(slot); !ok) return ok;
      if (auto ok = noise_.seed(client_, slot); !ok) return ok;
    }
    // Runs after the seeding above, because a guide may itself filter with the measured noise
    // level, as the NL-means pilot does.
    if (build_guide_) {
      if (auto ok = build_guide_(slot); !ok) return ok;
    }
  }
  if (auto ok = motion_.build_pyramids_for_slot(launcher_, slot); !ok) return ok;
  return motion_.build_confidence_pyramid_for_slot(launcher_, slot);
}

// Slots are reused, so a slot number alone does not identify a frame; its count does. An empty
// slot has no count and matches nothing.
bool StreamServices::holds(uint32_t slot, uint64_t count) const {
  return slot < held_.size() && held_[slot].count == count;
}

Result<void> StreamServices::ensure_measured(uint32_t slot) {
  HeldFrame& held = held_[slot];
  if (held.measured) return {};
  if (auto ok = noise_.measure_slot(client_, ring_.frames(), slot, trace_); !ok) return ok;
  // Set after the measurement was queued without error, so a failed attempt is made again at the
  // next call. ensure_compared follows the same rule.
  held.measured = true;
  return {};
}

// Gives the slot its temporal statistics by one of three roads: a comparison with the frame
// before, a comparison with the frame's own repeats, or a cleared record. Which one is taken
// depends on the link and on whether the two pictures differ.
Result<void> StreamServices::ensure_compared(uint32_t slot) {
  HeldFrame& held = held_[slot];
  if (held.compared) return {};
  if (!held.count) return std::unexpected(broken_invariant("a window position holds a frame"));
  std::optional<uint32_t> previous;
  if (params_.temporal_radius > 0 && held.link == FrameLink::Follows) {
    previous = ring_.window().previous_slot(slot);
    // The ring may have moved on since the frame was written. Frame 7 needs count 6 in the slot
    // before it; any other count there would mean comparing unrelated frames.
    if (!holds(*previous, *held.count - 1)) {
      return std::unexpected(
          broken_invariant("a frame's statistics are read with the frame before it in the ring"));
    }
    // The same picture again (a held frame) differs from it by nothing, and
    // leaves no reading; its repeats do. A comparison would read nothing
    // either (every block matches with no shift and no difference, which the
    // reading leaves out), so skipping it spares a search and changes no
    // frame of either variant.
    if (held.picture && held_[*previous].picture == held.picture) previous.reset();
  }
  if (previous) {
    if (auto ok = noise_.compare_slots(client_, ring_.frames(), slot, *previous, trace_); !ok) {
      return ok;
    }
  } else if (noise_.measures_own_repeats() && held.link != FrameLink::Repeats) {
    // A frame with no distinct one before it (a window of one frame, the
    // first, a held picture) is measured against its own repeats: without a
    // reading its level is the frame's, which counts texture as noise.
    if (auto ok = noise_.compare_slots(client_, ring_.frames(), slot, slot, trace_); !ok) {
      return ok;
    }
  } else if (params_.temporal_radius > 0) {
    // With nothing to compare, the slot's temporal record is cleared, so that values left by the
    // slot's former frame are not read as this one's.
    if (auto ok = noise_.clear_temporal(client_, slot, trace_); !ok) return ok;
  }
  held.compared = true;
  return {};
}

// Looks for three consecutive distinct frames near `position` and compares the outer two,
// returning the slot that holds the result, or nothing when no such run exists. It is an optional
// extra for the noise update, so finding none is not an error.
Result<std::optional<uint32_t>> StreamServices::ensure_skip_near(int32_t position) {
  const RingWindow& window = ring_.window();
  // The middle of a run needs a neighbour on both sides, so it lies in 1 to 2r - 1. With radius 2
  // that is 1 to 3; with radius 0 the bound is -1 and the search is skipped.
  const auto last = static_cast<int32_t>(2 * params_.temporal_radius) - 1;
  if (!noise_.reads_skips() || last < 1) return std::optional<uint32_t>();
  // Frames told apart by their digests (a window that pads its ends with
  // copies of the end frame); frames without digests are distinct.
  const auto same_picture = [](const HeldFrame& a, const HeldFrame& b) {
    return a.picture.has_value() && a.picture == b.picture;
  };
  // Three distinct frames of the clip in a row around window position q.
  const auto in_a_row = [&](int32_t q) {
    const HeldFrame& a = held_[window.position_slot(q - 1)];
    const HeldFrame& b = held_[window.position_slot(q)];
    const HeldFrame& c = held_[window.position_slot(q + 1)];
    // The counts must be consecutive, and neither later frame may be a repeat or an opening. The
    // outer two must differ as well: in a sequence A, B, A the comparison across the middle would
    // set a picture against itself.
    return a.count && b.count && c.count && *b.count == *a.count + 1 && *c.count == *b.count + 1 &&
           b.link == FrameLink::Follows && c.link == FrameLink::Follows && !same_picture(a, b) &&
           !same_picture(b, c) && !same_picture(a, c);
  };
  std::optional<int32_t> found;
  // Searches from the position towards newer frames first, then back towards older ones. With
  // radius 2 and position 2 the order is 2, 3, 1; at position 4 the first loop finds no candidate
  // and the second tries 3, 2, 1.
  for (int32_t q = std::max(position, 1); q <= last && !found; ++q) {
    if (in_a_row(q)) found = q;
  }
  for (int32_t q = std::min(position - 1, last); q >= 1 && !found; --q) {
    if (in_a_row(q)) found = q;
  }
  if (!found) return std::optional<uint32_t>();
  // The result is filed under the newest frame of the run. Its partner is the frame two counts
  // earlier, so the skipped flag stays valid for as long as that frame keeps its slot.
  const uint32_t slot = window.position_slot(*found + 1);
  if (!held_[slot].skipped) {
    if (auto ok = noise_.compare_skip(client_, ring_.frames(), slot,
                                      window.position_slot(*found - 1), trace_);
        !ok) {
      return std::unexpected(ok.error());
    }
    held_[slot].skipped = true;
  }
  return std::optional<uint32_t>(slot);
}

// Makes the motion field between a frame and the one before it, once per frame. paired_ remembers
// which frame's count each pair slot was made for, so a slot taken over by a later frame no longer
// matches and is made again.
Result<void> StreamServices::ensure_pair(uint32_t slot) {
  const HeldFrame& held = held_[slot];
  if (!held.count) return std::unexpected(broken_invariant("a window position holds a frame"));
  const uint32_t pair = analysis::motion::pair_slot_of(*held.count, params_.temporal_radius);
  // Without chained motion paired_ is empty, so any pair index is past its end and there is
  // nothing to do.
  if (pair >= paired_.size() || paired_[pair] == held.count) return {};
  switch (held.link) {
    case FrameLink::Opens:
      // No frame before it: a walk never reads the pair it would close.
      return {};
    case FrameLink::Follows: {
      // The analysis reads both frames from the ring, so the earlier one must still be there under
      // the expected count.
      if (!holds(ring_.window().previous_slot(slot), *held.count - 1)) {
        return std::unexpected(
            broken_invariant("a motion pair is measured with both its frames in the ring"));
      }
      if (auto ok = motion_.analyse_adjacent_pair(launcher_, *held.count, slot); !ok) return ok;
      break;
    }
    case FrameLink::Repeats:
      // Two equal frames have no motion between them.
      if (auto ok = motion_.zero_adjacent_pair(launcher_, *held.count); !ok) return ok;
      break;
  }
  paired_[pair] = held.count;
  return {};
}

Result<void> StreamServices::pair_window() {
  if (paired_.empty()) return {};
  const RingWindow& window = ring_.window();
  if (!window.full()) return {};
  // A window of 2r + 1 frames has 2r adjacent pairs, each filed under its later frame. With radius
  // 2, positions 1 to 4 cover them; the pair of position 0 would reach to a frame outside the
  // window.
  for (uint32_t p = 1; p <= 2 * params_.temporal_radius; ++p) {
    if (auto ok = ensure_pair(window.position_slot(p)); !ok) return ok;
  }
  return {};
}

Result<void> StreamServices::duplicate_last_frame() {
  RingWindow& window = ring_.window();
  const uint32_t dst = window.next_slot();
  const uint32_t src = window.previous_slot(dst);
  // The planes are empty and the depth is a filler: write reads neither of them for a repeat,
  // which it makes by copying `src`.
  if (auto ok = write({}, Depth::Eight, FrameLink::Repeats, dst, window.frame_count, src); !ok) {
    return ok;
  }
  window.count_repeat();
  return {};
}

// Copies the newest frame into the next slot and then lets the window grow by one. The two steps
// are separate because duplicate_last_frame alone advances the count without widening the window.
Result<void> StreamServices::repeat_newest() {
  if (auto ok = duplicate_last_frame(); !ok) return ok;
  ring_.window().grow_window();
  return {};
}

Result<void> StreamServices::pad_window() {
  // Each pass adds one copy of the newest frame, so the window must already hold a frame when this
  // is called.
  while (!ring_.window().full()) {
    if (auto ok = repeat_newest(); !ok) return ok;
  }
  return {};
}

// Starts an empty window whose first frame will be number `first`. Noise history and frame records
// go with the old window, since counts begin anew and could otherwise match frames of the former
// one.
void StreamServices::restart_at(int64_t first) {
  ring_.window().restart(first);
  noise_.reset();
  forget_frames();
}

// Appends a frame at the newer end, without the padding that push adds at a clip's start. The
// previous slot is passed as the source of the copy in case the link is Repeats.
Result<void> StreamServices::write_next(std::span<const PlaneView> planes, Depth depth,
                                        FrameLink link) {
  RingWindow& window = ring_.window();
  const uint32_t slot = window.next_slot();
  if (auto ok = write(planes, depth, link, slot, window.frame_count, window.previous_slot(slot));
      !ok) {
    return ok;
  }
  window.count_push();
  return {};
}

Result<void> StreamServices::write_before(std::span<const PlaneView> planes, Depth depth,
                                          FrameLink link) {
  RingWindow& window = ring_.window();
  // A repeat copies the frame before it, which at this end of the window is not in the ring.
  if (!window.full() || link == FrameLink::Repeats) {
    return std::unexpected(
        broken_invariant("a frame written before the window's oldest follows a full window"));
  }
  // The newest frame's slot, which the window leaves.
  const uint32_t slot = window.previous_slot(window.next_slot());
  // frame_count is the number the next frame would get. With 10 counted and a length of 5 the
  // window holds 5 to 9, so the frame before it is number 4, written over number 9.
  const uint64_t count = window.frame_count - window.len() - 1;
  if (auto ok = write(planes, depth, link, slot, count, slot); !ok) return ok;
  window.count_retreat();
  return {};
}

bool StreamServices::keyed() const {
  const RingWindow& window = ring_.window();
  return window.offset != 0 && window.full();
}

// Tells whether a position shows the same picture as its neighbour one step nearer the centre.
// With radius 2, position 0 is held against 1 and position 4 against 3. The test goes by picture,
// so a still passage inside the clip counts as well; the centre, and frames without a digest, do
// not.
bool StreamServices::pads(int32_t position) const {
  const RingWindow& window = ring_.window();
  const auto r = static_cast<int32_t>(params_.temporal_radius);
  if (!window.full() || position == r || position < 0 || position > 2 * r) return false;
  const int32_t inner = position < r ? position + 1 : position - 1;
  const HeldFrame& held = held_[window.position_slot(position)];
  const HeldFrame& beside = held_[window.position_slot(inner)];
  return held.picture.has_value() && held.picture == beside.picture;
}

std::optional<int64_t> StreamServices::number_in(uint32_t slot) const {
  if (!keyed() || slot >= held_.size() || !held_[slot].count) return std::nullopt;
  return ring_.window().number_of(*held_[slot].count);
}

// Moves the window to start at `first`, writing just the frames it lacks. A window of 5 at 10 to
// 14 asked for 12 writes 15 and 16; asked for 8 it writes 9, then 8. A shift of 5 or more shares
// no frame and refills from the start.
Result<void> StreamServices::hold_window(int64_t first, Depth depth, const KeyedFrames& frames,
                                         const LeavingFrame& leaving) {
  RingWindow& window = ring_.window();
  const int64_t len = window.len();
  const auto write = [&](int64_t number, bool next) -> Result<void> {
    auto frame = frames(number);
    if (!frame) return std::unexpected(frame.error());
    return next ? write_next(frame->planes.view(), depth, frame->link)
                : write_before(frame->planes.view(), depth, frame->link);
  };
  const auto leave = [&](int64_t position) -> Result<void> {
    return leaving(window.number_at(position), window.position_slot(position));
  };
  if (keyed()) {
    const int64_t at = window.number_at(0);
    if (first == at) return {};
    if (first > at && first - at < len) {
      for (int64_t number = at + len; number < first + len; ++number) {
        // The caller hears of a frame before its slot is overwritten. Position 0 is right on each
        // pass, because the write then shifts the window and the next oldest frame takes that
        // position.
        if (auto ok = leave(0); !ok) return ok;
        if (auto ok = write(number, true); !ok) return ok;
      }
      return {};
    }
    if (first < at && at - first < len) {
      // Goes downwards, since write_before adds the frame directly before the current oldest. The
      // newest frame, at position len - 1, is the one that leaves.
      for (int64_t number = at - 1; number >= first; --number) {
        if (auto ok = leave(len - 1); !ok) return ok;
        if (auto ok = write(number, false); !ok) return ok;
      }
      return {};
    }
    // The old numbers and slots are reported before restart_at, which gives the window a new
    // numbering.
    for (int64_t position = 0; position < len; ++position) {
      if (auto ok = leave(position); !ok) return ok;
    }
  }
  restart_at(first);
  for (int64_t number = first; number < first + len; ++number) {
    if (auto ok = write(number, true); !ok) return ok;
  }
  return {};
}

// Brings the noise estimate up to date for the frame at `position`, first making sure that the
// statistics it folds have been queued.
Result<void> StreamServices::update_noise(int32_t position) {
  const RingWindow& window = ring_.window();
  const uint32_t slot = window.position_slot(position);
  if (noise_.spatial_on_demand()) {
    if (auto ok = ensure_compared(slot); !ok) return ok;
    // When the spatial measurement is on demand, the temporal statistics are tried alone first. If
    // they suffice, the spatial pass is not queued for this frame; otherwise the full road below
    // runs, and the repeated ensure_compared returns at once.
    auto folded = noise_.update_temporal(client_, window, position);
    if (!folded) return std::unexpected(folded.error());
    if (*folded) return {};
  }
  if (auto ok = ensure_measured(slot); !ok) return ok;
  if (auto ok = ensure_compared(slot); !ok) return ok;
  // A centre without a reading of its own reads the later frames'.
  for (int32_t p = position + 1; p <= noise_.later_readings_to(position); ++p) {
    if (auto ok = ensure_compared(window.position_slot(p)); !ok) return ok;
  }
  auto skip = ensure_skip_near(position);
  if (!skip) return std::unexpected(skip.error());
  return noise_.update(client_, window, position, ring_.frames(), trace_, *skip);
}

// Queues the reading of a frame that a later output will need. It is a head start and not a
// requirement, so whenever the reading cannot be made yet it returns success and leaves the work
// to update_noise.
Result<void> StreamServices::read_noise_early(int32_t position) {
  const RingWindow& window = ring_.window();
  const auto last = static_cast<int32_t>(2 * params_.temporal_radius);
  if (!noise_.measures() || !window.full() || position < 0 || position > last || pads(position)) {
    return {};
  }
  const uint32_t slot = window.position_slot(position);
  const HeldFrame& held = held_[slot];
  if (!held.count || noise_.read_early_for(slot)) return {};
  // ensure_compared would report a broken invariant if the frame before had left the ring. Here
  // that case is merely passed over, unless the comparison was already made.
  if (held.link == FrameLink::Follows && !held.compared &&
      !holds(window.previous_slot(slot), *held.count - 1)) {
    return {};
  }
  if (!noise_.spatial_on_demand()) {
    if (auto ok = ensure_measured(slot); !ok) return ok;
  }
  if (auto ok = ensure_compared(slot); !ok) return ok;
  return noise_.read_early(client_, slot);
}

// Queues the comparison if it is still owed, then reads. A slot with no frame in it skips the
// analysis and is read as it stands.
Result<analysis::noise::TemporalNoiseReading> StreamServices::read_temporal(uint32_t slot) {
  if (slot < held_.size() && held_[slot].count) {
    if (auto ok = ensure_compared(slot); !ok) return std::unexpected(ok.error());
  }
  return noise_.read_temporal(client_, slot);
}

Result<std::array<float, 3>> StreamServices::read_block_levels(uint32_t slot) {
  if (slot < held_.size() && held_[slot].count) {
    if (auto ok = ensure_measured(slot); !ok) return std::unexpected(ok.error());
  }
  return noise_.read_block_levels(client_, slot);
}

// Reads the levels of this one frame, with no fold over other frames. The slot indexes held_
// without a range check, so the caller must pass one within the ring.
Result<analysis::noise::FoldedLevels> StreamServices::frame_levels(uint32_t slot) {
  if (auto ok = ensure_measured(slot); !ok) return std::unexpected(ok.error());
  return noise_.frame_levels(client_, slot);
}

// The pointer refers into the motion layout held by this object, so it must not be kept across a
// rebuild of the motion stages.
Result<const analysis::motion::MotionCtx*> StreamServices::motion_ctx() const {
  const auto& ctx = motion_.layout().mc_ctx;
  if (!ctx) {
    return std::unexpected(
        broken_invariant("motion_ctx called without motion compensation active"));
  }
  return &*ctx;
}

DenoiserResult<std::optional<model::RingView>> StreamServices::ring_view_at(int32_t position) {
  using model::RingView;
  const auto other = [](Error e) { return denoiser_fail(DenoiserError::other(std::move(e))); };
  const RingWindow& window = ring_.window();
  if (!window.full()) return std::optional<RingView>();
  if (noise_.measures()) {
    // The noise comes first, because the motion estimates below take noise_.sigma0(), which this
    // call brings up to date for the centre.
    if (auto ok = update_noise(position); !ok) return other(ok.error());
  }
  const auto& ctx = motion_.layout().mc_ctx;
  if (!ctx) return other(Error("submit_machinery requires motion compensation to be active"));
  // Buffers the motion layout guarantees; a missing one fails this frame.
  const analysis::motion::MotionBuffers& buffers = motion_.buffers();
  if (!buffers.pyramid_input.valid()) {
    return other(broken_invariant("pyramid_input allocated when mc_ctx is Some"));
  }
  if (!buffers.mv_field.valid())
    return other(broken_invariant("mv_field allocated when mc_ctx is Some"));

  // The pairs between adjacent frames have to be in place before the estimates from the centre to
  // its neighbours are made.
  if (auto ok = pair_window(); !ok) return other(ok.error());

  RingView view;
  view.centre_slot = window.position_slot(position);
  const auto last = static_cast<int32_t>(2 * params_.temporal_radius);
  // k numbers the neighbours without a gap for the centre. With radius 2 and position 2, i runs
  // over 0, 1, 3, 4 with offsets -2, -1, 1, 2 and k of 0 to 3, the same order as neighbour_slots.
  uint32_t k = 0;
  for (int32_t i = 0; i <= last; ++i) {
    if (i == position) continue;
    auto slot =
        motion_.run_motion_estimate(launcher_, window, noise_.sigma0(), position, i - position, k);
    if (!slot) return other(slot.error().context("neighbour motion estimate failed"));
    view.neighbour_slots.push_back(*slot);
    ++k;
  }
  if (!buffers.confidence_buf.valid()) {
    return other(Error("submit_machinery requires HQ temporal confidence to be active"));
  }
  const gpu::GpuBuffer& pyramid = buffers.search_pyramid();
  if (!pyramid.valid()) return other(broken_invariant("pyramid allocated when mc_ctx is Some"));
  // Strides are held in bytes and handed on in 4-byte elements. index32 returns an error that
  // fails the frame if the result does not suit a 32-bit index.
  const auto mv_stride = model::index32(ctx->mv_field_stride() / 4, "a vector field's stride");
  if (!mv_stride) return other(mv_stride.error());
  const auto conf_stride =
      model::index32(ctx->confidence_stride() / 4, "a confidence field's stride");
  if (!conf_stride) return other(conf_stride.error());
  view.ring = ring_.frames();
  view.mv_field = buffers.mv_field;
  view.confidence = buffers.confidence_buf;
  view.pyramid = pyramid;
  view.mv_stride = *mv_stride;
  view.conf_stride = *conf_stride;
  view.ring_len = shape_.slots;
  return std::optional<RingView>(std::move(view));
}

// Forgets the sequence but keeps buffers, kernels and the guide builder, so the next push opens a
// new clip without building anything again.
void StreamServices::reset() {
  ring_.window().reset();
  noise_.reset();
  forget_frames();
}

void StreamServices::forget_frames() {
  held_.assign(shape_.slots, HeldFrame{});
  // One entry per adjacent pair, 4 for radius 2, or none when motion is not chained. The empty
  // vector is what makes pair_window return at once.
  paired_.assign(motion_.layout().chains ? 2 * params_.temporal_radius : 0, std::nullopt);
}

}  // namespace lumivex::core::streams
