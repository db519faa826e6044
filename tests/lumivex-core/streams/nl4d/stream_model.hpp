// A CPU model of an NL4D luma or chroma stream's stages after its services:
// per pass, the per-pass tables from the noise state (each channel's sigma,
// the noise curve and whether the pass follows it, the strength map and its
// mode, the weight scale, the pooled threshold's ratio), the regularisation
// of every neighbour's motion field, the clearing of the accumulator slots the
// pass names, the collaborative pass (the double-precision model of
// collab_fused) and, when a frame is due, the normalisation of its slot. What
// the services measured (the ring, its motion fields and confidences, level
// 0 of its luma pyramid, its noise estimates, curve and cell classes) is the
// model's input, captured from a stream that ran the same schedule.
//
// Owns: StreamSettings, CapturedPass, StreamModel. Depends on: the collaborative
// pass model and the regularisation reference (test code); nothing of the
// engine but the regularisation kernel's record. Thread safety: a value used by
// one thread.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "lumivex-core/kernels/collab/fused/whole_pass_reference.hpp"

namespace lumivex::test::streams::nl4d {

// What a stream fixes when it is built, taken from its parameters field by
// field (filled by name, no defaults: what the stream gains, the model must
// be told).
struct StreamSettings {
  uint32_t width, height, radius;
  uint32_t channels;  // 1 a luma stream, 2 a chroma stream (two lanes per pixel)
  uint32_t refine, spatial_radius;
  float lambda_ht, c_min, kaiser_beta, field_lambda;
  bool noise_map, pooled;
  float flat_boost, shadow_soften;
  float chroma_flat_boost;  // a chroma stream's factor of flat cells
  std::optional<float> sigma_override;
  float thsad_scale;
  uint32_t blksize, blk_step, blocks_x, blocks_y;
};

// One cell of the noise analysis: 2 no measurement, 1 flat, 0 measured.
struct Cell {
  uint8_t cell_class = 2;
  float level = 0.0f;
};

// What one pass read: the ring view of its window position and the noise
// state after the services' update for it.
struct CapturedPass {
  uint8_t zero_mode = 2;    // 0 every slot, 1 the newest frame's slot, 2 none
  std::vector<float> ring;  // slot, row, column, lane
  std::vector<int32_t> mv_field;
  std::vector<float> confidence;
  std::vector<uint32_t> neighbour_slots;
  uint32_t centre_slot = 0, mv_stride = 0, conf_stride = 0;
  std::map<uint32_t, std::vector<float>> luma;  // level 0 of the pyramid, per ring slot
  std::optional<std::vector<float>> temporal_sigma, floor_sigma;
  std::optional<std::array<float, 16>> curve;
  std::optional<std::vector<Cell>> cells;  // map_cols x map_rows, from lane 0
  float sigma0 = 0.0f;
};

class StreamModel {
 public:
  explicit StreamModel(const StreamSettings& settings);

  void pass(const CapturedPass& captured);
  // Slot `slot` normalised.
  kernels::collab::fused::ModelFrame normalise(uint32_t slot) const;

  // Over every pass so far.
  uint32_t passes() const { return passes_; }
  uint32_t curve_passes() const { return curve_passes_; }  // the pass followed the curve
  uint32_t map_passes() const { return map_passes_; }      // the pass built a strength map
  uint32_t chroma_map_passes() const { return chroma_map_passes_; }  // ... of flat classes
  uint32_t grid_groups() const { return grid_groups_; }
  uint32_t groups() const { return groups_; }

 private:
  StreamSettings s_;
  kernels::collab::fused::PassShape shape_;
  std::vector<float> kaiser_;
  kernels::collab::fused::ModelSums accum_, wsum_;
  uint32_t passes_ = 0, curve_passes_ = 0, map_passes_ = 0, chroma_map_passes_ = 0;
  uint32_t grid_groups_ = 0, groups_ = 0;
};

}  // namespace lumivex::test::streams::nl4d
