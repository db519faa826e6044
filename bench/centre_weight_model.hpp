// A float model of NL-means over a spatio-temporal search window, the way the
// fused road weighs it (clamped reads, Welsch weights of patch distances, the
// centre pixel's self weight from the largest weight), under any rule for the
// centre pixel's own weight. It lets the centre-weight benchmark compare the
// rules side by side over strength sweeps far faster than the device runs
// them; the device's own figures sit beside it as the check that the model is
// the filter.
//
// Owns: CentreRule, CentreWeightModel. Depends on: the standard library only.
// Thread safety: a value; filter() is const and may run on several threads.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace lumivex::bench {

// How the centre pixel of the centre frame is weighed: optionally visited as
// its own zero offset with weight 1, then given the self weight wref x the
// largest weight, that largest weight starting at `floor` (so at least
// wref x floor, even where every other weight is smaller).
struct CentreRule {
  bool visit = false;
  float floor = 0.0f;
  std::string name() const;
};

class CentreWeightModel {
 public:
  // The patch distances of frame `centre` of `frames` (8-bit luma planes of
  // width x height) against every frame within `temporal_radius` of it (frames
  // past either end of the clip repeat its first or last frame) and every
  // offset of the search window, measured once for every strength.
  CentreWeightModel(const std::vector<std::vector<uint8_t>>& frames, uint32_t width,
                    uint32_t height, uint32_t centre, uint32_t temporal_radius,
                    uint32_t search_radius, uint32_t patch_radius);

  // The centre frame filtered with strength h (8-bit units), self weight 1
  // and the centre weighed by `rule`, as 8-bit samples.
  std::vector<uint8_t> filter(float strength, const CentreRule& rule) const;

 private:
  struct Offset {
    uint32_t frame;  // index into frames_
    int dx, dy;
    bool centre;              // the centre frame's zero offset
    std::vector<float> dist;  // patch distance per pixel
  };

  float pixel(uint32_t frame, int64_t x, int64_t y) const;

  std::vector<std::vector<float>> frames_;  // normalised to [0, 1]
  uint32_t width_, height_, centre_, patch_radius_;
  std::vector<Offset> offsets_;
};

}  // namespace lumivex::bench
