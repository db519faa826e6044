/*
 * Recomputes on the CPU what a stream accumulates, from inputs captured pass by pass. The
 * constructor fixes the shape and sizes two running sums, weighted values and weights, which hold
 * one entry per ring slot and pixel. Each pass clears the slots it is told to, derives its tables
 * from the noise state, regularises the motion fields and adds its contributions to the sums.
 * Passes must be replayed in the stream's order, because the sums carry over from one to the next
 * until a slot is cleared or normalised for reading.
 */
#include "lumivex-core/streams/nl4d/stream_model.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "lumivex-core/kernels/motion/regularise/regularise_reference.hpp"

namespace lumivex::test::streams::nl4d {

namespace {

// The pooled threshold's ratio of a luma and of a chroma stream.
constexpr float kPoolRatio = 0.58201063f;
constexpr float kPoolRatioChroma = 0.74829936f;

// The weight scale of a pass: (sigma x the profile's largest level)^2, here
// with the flat profile of uncorrelated noise, at least 1e-12.
float weight_scale(float sigma) {
  // A sigma of 0.02 gives 0.0004. Zero, NaN and infinity all end at 1e-12, so the scale stays
  // positive and finite.
  const float u = sigma * sigma;
  return std::isfinite(u) && u > 1e-12f ? u : 1e-12f;
}

// The luma strength map: a cell without measurement keeps 1, a flat cell
// gets flat_boost, a measured cell ramps from shadow_soften at level 128/255
// up to 1 at 160/255.
std::vector<float> luma_map(const std::vector<Cell>& cells, float flat_boost, float soften) {
  std::vector<float> map;
  for (const Cell& c : cells) {
    if (c.cell_class == 2) {
      map.push_back(1.0f);
    } else if (c.cell_class == 0) {
      // Level 144/255 gives t = (0.5647 - 0.5020) / 0.1255 = 0.5, so with soften 0.5 the factor is
      // 0.5 * 0.5 + 0.5 = 0.75. The clamp holds t at 0 below the ramp and at 1 above it.
      const float t = std::min(std::max((c.level + -0.50196081f) / 0.12549019f, 0.0f), 1.0f);
      map.push_back(t * (1.0f - soften) + soften);
    } else {
      map.push_back(flat_boost);
    }
  }
  return map;
}

// The chroma strength map: a flat cell gets the boost, every other cell 1.
std::vector<float> chroma_map(const std::vector<Cell>& cells, float boost) {
  std::vector<float> map;
  for (const Cell& c : cells) map.push_back(c.cell_class == 1 ? boost : 1.0f);
  return map;
}

// The first `channels` levels of an estimate.
std::vector<float> levels_of(const std::vector<float>& estimate, uint32_t channels) {
  // This check does not stop the test, so the copy below is bounded by the estimate's real size
  // and missing levels are filled with 0.
  EXPECT_GE(estimate.size(), channels);
  std::vector<float> out(estimate.begin(),
                         estimate.begin() + std::min<size_t>(channels, estimate.size()));
  out.resize(channels, 0.0f);
  return out;
}

}  // namespace

StreamModel::StreamModel(const StreamSettings& settings) : s_(settings) {
  shape_.width = s_.width;
  shape_.height = s_.height;
  shape_.channels = s_.channels;
  shape_.lanes = s_.channels;
  shape_.radius = s_.radius;
  shape_.grid_frames = s_.radius == 1 ? 2 : 4;
  shape_.spatial_radius = s_.spatial_radius;
  shape_.refine = s_.refine;
  shape_.blk_step = s_.blk_step;
  shape_.blksize = s_.blksize;
  shape_.blocks_x = s_.blocks_x;
  shape_.blocks_y = s_.blocks_y;
  shape_.pooled = s_.pooled;
  for (double tap : kernels::collab::fused::model_kaiser(s_.kaiser_beta))
    kaiser_.push_back(static_cast<float>(tap));
  // One entry per slot and pixel: radius 1 at 32x24 gives 3 * 768 = 2304. The size_t operand
  // widens the whole product before it can overflow 32 bits.
  const size_t entries = (2 * size_t{s_.radius} + 1) * s_.width * s_.height;
  for (kernels::collab::fused::ModelSums* sums : {&accum_, &wsum_}) {
    // Values are kept per channel but weights once per pixel, so a chroma stream has twice as many
    // accum_ entries as wsum_ entries.
    const size_t n = sums == &accum_ ? entries * s_.channels : entries;
    sums->value.assign(n, 0.0);
    sums->weight.assign(n, 0.0);
    sums->count.assign(n, 0);
    sums->slack.assign(n, 0.0);
  }
}

void StreamModel::pass(const CapturedPass& in) {
  const uint32_t slots = 2 * s_.radius + 1, pixels = s_.width * s_.height;
  const bool chroma = s_.channels == 2;
  // Clearing comes before this pass's sums are added; done later, it would wipe them. Any mode
  // other than 0 and 1 keeps everything accumulated so far.
  if (in.zero_mode == 0) {
    kernels::collab::fused::clear_entries(accum_, 0, accum_.value.size());
    kernels::collab::fused::clear_entries(wsum_, 0, wsum_.value.size());
  } else if (in.zero_mode == 1) {
    // The newest frame lies `radius` slots after the centre, wrapping round the ring: radius 2 and
    // centre slot 4 give (2 + 4) % 5 = 1.
    const size_t newest = (s_.radius + in.centre_slot) % slots;
    kernels::collab::fused::clear_entries(accum_, newest * pixels * s_.channels,
                                          size_t{pixels} * s_.channels);
    kernels::collab::fused::clear_entries(wsum_, newest * pixels, pixels);
  }

  kernels::collab::fused::PassTables t;
  t.ring = in.ring;
  t.neighbour_slots = in.neighbour_slots;
  t.centre_slot = in.centre_slot;
  // The noise of each channel: the override, else the smoothed temporal
  // levels, else the smoothed floor's, else none. The first channel's scales
  // the group weight.
  t.sigma.assign(s_.channels, 0.0f);
  if (s_.sigma_override) {
    t.sigma.assign(s_.channels, *s_.sigma_override);
  } else if (in.temporal_sigma) {
    t.sigma = levels_of(*in.temporal_sigma, s_.channels);
  } else if (in.floor_sigma) {
    t.sigma = levels_of(*in.floor_sigma, s_.channels);
  }
  // Must follow the choice of sigma above; with no noise source the level is 0 and the scale falls
  // to its lower bound.
  t.weight_scale = weight_scale(t.sigma[0]);
  // A chroma stream never follows the curve.
  t.curve_valid = in.curve && s_.noise_map && !chroma ? 1 : 0;
  // A pass that does not follow the curve gets 16 zeros, even if a curve was captured.
  t.noise_curve.assign(16, 0.0f);
  if (t.curve_valid != 0) t.noise_curve.assign(in.curve->begin(), in.curve->end());
  const bool luma_boost = s_.noise_map && (s_.flat_boost != 1.0f || s_.shadow_soften != 1.0f);
  // Two cells per started 16-pixel block on each axis: 32x24 has 2 blocks each way, so 4 * 4 = 16
  // cells.
  const uint32_t cells = 2 * ((s_.width + 15) / 16) * 2 * ((s_.height + 15) / 16);
  // A valid curve already rules out chroma, so the two map branches cannot both apply. A luma pass
  // without a curve gets no map even when its cells were captured.
  if (in.cells && t.curve_valid != 0 && luma_boost) {
    EXPECT_EQ(in.cells->size(), cells);
    t.strength_map = luma_map(*in.cells, s_.flat_boost, s_.shadow_soften);
    t.map_mode = 1;
  } else if (in.cells && chroma && s_.noise_map && s_.chroma_flat_boost != 1.0f) {
    EXPECT_EQ(in.cells->size(), cells);
    t.strength_map = chroma_map(*in.cells, s_.chroma_flat_boost);
    t.map_mode = 2;
  } else {
    // A neutral map still has the full cell count, and map_mode is left untouched, so the pass is
    // not counted as having a map.
    t.strength_map.assign(cells, 1.0f);
  }
  t.dct_profile.assign(8, 1.0f);
  t.kaiser = kaiser_;
  t.c_min = s_.c_min;
  t.lambda_ht = s_.lambda_ht;
  t.accum_scale = kernels::collab::fused::model_accum_scale(s_.spatial_radius, s_.radius);
  t.pool_ratio = chroma ? kPoolRatioChroma : kPoolRatio;

  // Every neighbour's field regularised against the centre frame's luma.
  t.mv_field = in.mv_field;
  t.confidence = in.confidence;
  // With field_lambda at 0 the captured vectors and confidences go into the pass unchanged.
  if (s_.field_lambda > 0.0f) {
    const float b2 = static_cast<float>(s_.blksize * s_.blksize);
    // The grouping of these products is deliberate: float rounding depends on it, and another
    // order could change the last bit. For a block size of 8, b2 is 64, and a field_lambda of 0.5
    // gives a penalty of 32 * 0.02 = 0.64.
    const float noise_floor = ((b2 + b2) * in.sigma0) / 1.7724539f;
    const float thsad = (s_.thsad_scale * b2) * 0.02f;
    const float penalty = (s_.field_lambda * b2) * 0.02f;
    const core::kernels::motion::Nl4dMvRegulariseInfo info{.width = s_.width,
                                                           .height = s_.height,
                                                           .blksize = s_.blksize,
                                                           .step = s_.blk_step,
                                                           .blocks_x = s_.blocks_x,
                                                           .blocks_y = s_.blocks_y};
    const size_t blocks = size_t{s_.blocks_x} * s_.blocks_y;
    for (size_t k = 0; k < in.neighbour_slots.size(); ++k) {
      // Strides count elements, not bytes. A field is read from the captured input, never from t,
      // and holds two integers per block; whatever padding follows it up to the stride is kept as
      // captured.
      const auto field = in.mv_field.begin() + k * in.mv_stride;
      // Both luma planes are looked up with at(), so a capture lacking the centre's or a
      // neighbour's slot throws instead of comparing against an empty plane.
      const kernels::motion::regularise::Regularised r =
          kernels::motion::regularise::regularise_reference(
              info, in.luma.at(in.centre_slot), in.luma.at(in.neighbour_slots[k]),
              std::vector<int32_t>(field, field + 2 * blocks), penalty, noise_floor, thsad);
      std::copy(r.mv.begin(), r.mv.end(), t.mv_field.begin() + k * in.mv_stride);
      std::copy(r.confidence.begin(), r.confidence.end(),
                t.confidence.begin() + k * in.conf_stride);
    }
  }

  // The strides come with each capture rather than with the settings, so the shape must be
  // completed here before the model runs.
  shape_.mv_stride = in.mv_stride;
  shape_.conf_stride = in.conf_stride;
  const kernels::collab::fused::ModelPass sums = kernels::collab::fused::model_pass(shape_, t);
  // Contributions are added to what earlier passes left in the same slots; a frame's sums are
  // complete only after every pass that touches its slot.
  kernels::collab::fused::add_sums(accum_, sums.accum);
  kernels::collab::fused::add_sums(wsum_, sums.wsum);
  passes_ += 1;
  curve_passes_ += t.curve_valid;
  // Counts maps of both kinds, so the chroma count below is a subset of it.
  map_passes_ += t.map_mode != 0 ? 1 : 0;
  chroma_map_passes_ += t.map_mode == 2 ? 1 : 0;
  grid_groups_ += sums.grid_groups;
  groups_ += sums.groups;
}

// Reads the sums without changing them. A slot has to be normalised before a later pass clears it
// for a new frame.
kernels::collab::fused::ModelFrame StreamModel::normalise(uint32_t slot) const {
  return kernels::collab::fused::model_normalise(accum_, wsum_, slot, s_.width * s_.height,
                                                 s_.channels, s_.channels);
}

}  // namespace lumivex::test::streams::nl4d
